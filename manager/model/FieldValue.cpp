/*
 * Reads a configuration column, trimming only the blanks a multi-byte character set adds to CHAR
 * values.
 */
#include "FieldValue.h"

namespace tandor::manager {

int MaxBytesPerCharacter(unsigned charSetId) {
  switch (charSetId) {
    case 3:  // UNICODE_FSS
      return 3;
    case 4:   // UTF8
    case 69:  // GB18030
      return 4;
    case 5:   // SJIS_0208
    case 6:   // EUCJ_0208
    case 44:  // KSC_5601
    case 56:  // BIG_5
    case 57:  // GB_2312
    case 67:  // GBK
    case 68:  // CP943C
      return 2;
    default:
      return 1;
  }
}

Variant FieldValue(const TIBField& field) {
  Variant v = field.AsVariant();
  const TColumnInfo& c = field.Info();
  // VARCHAR, other types and NULL come back as read.
  if (c.SQLType != kSqlText || v.IsNull()) return v;
  const int width = MaxBytesPerCharacter(c.CharSet);
  if (width <= 1) return v;
  std::string s = v.AsString();
  // Length is in bytes: a UTF8 CHAR(1) has Length 4 and width 4, so length is 1 and "Y   " trims
  // to "Y".
  const size_t length = c.Length / static_cast<unsigned>(width);
  if (s.size() <= length) return v;
  while (s.size() > length && s.back() == ' ') s.pop_back();
  return Variant(std::move(s));
}

}  // namespace tandor::manager
