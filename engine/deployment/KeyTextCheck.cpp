// Whether the key text of a relation fits the log's key columns: the capture
// trigger joins the key fields into a VARCHAR of the database's default
// character set, and a key that cannot be stored there would make the
// application's own statement fail.
#include <fmt/printf.h>

#include "core/Tandor.h"
#include "deployment/TriggerText.h"
#include "text/Trim.h"

namespace tandor {

namespace {

constexpr int kCharSetNone = 0;
constexpr int kCharSetOctets = 1;
constexpr int kCharSetAscii = 2;

// RDB$FIELD_TYPE codes of text columns.
bool IsTextType(int type) { return type == 14 || type == 37 || type == 40; }

// Longest text of a value of the other types, as the server converts them.
int TextWidth(int type, int scale) {
  switch (type) {
    case 7:
      return 6 + (scale < 0 ? 1 : 0);  // SMALLINT
    case 8:
      return 11 + (scale < 0 ? 1 : 0);  // INTEGER
    case 16:
      return 20 + (scale < 0 ? 1 : 0);  // BIGINT
    case 12:
      return 11;  // DATE
    case 13:
      return 13;  // TIME
    case 35:
      return 24;  // TIMESTAMP
    default:
      return 32;  // FLOAT, DOUBLE and the rest
  }
}

}  // namespace

std::string KeyTextProblem(const std::string& relation, const TKeyTextDatabase& database,
                           const std::vector<TKeyTextField>& fields, int keyLength) {
  // Separators between the fields.
  int needed = static_cast<int>(fields.size()) - 1;
  const bool singleByte = database.BytesPerCharacter <= 1;
  for (const TKeyTextField& f : fields) {
    if (!IsTextType(f.Type)) {
      needed += TextWidth(f.Type, f.Scale);
      continue;
    }
    // A database without character set keeps any bytes; any other one takes
    // only text that it can hold unchanged.
    const bool kept = database.CharSetId == kCharSetNone || f.CharSetId == database.CharSetId ||
                      f.CharSetId == kCharSetAscii;
    if (!kept)
      return fmt::sprintf(
          "Relation \"%s\": key field \"%s\" has character set %s, which the key text of a "
          "database of character set %s cannot carry byte for byte; use a key of character set "
          "%s or ASCII, or a database of character set NONE",
          relation, f.Name, f.CharSetName, database.CharSetName, database.CharSetName);
    needed += singleByte ? f.ByteLength : f.CharLength;
  }
  if (needed > keyLength)
    return fmt::sprintf(
        "Relation \"%s\": its key text can be %d characters long, more than the %d of the log's "
        "key columns; deploy with a longer key length or use shorter key fields",
        relation, needed, keyLength);
  return {};
}

void TTandor::CheckKeyText(TIBDatabase* db, const TTriggerInput& in) {
  const Variant dbRow =
      QueryValue(db,
                 "SELECT COALESCE(C.RDB$CHARACTER_SET_ID,0),COALESCE(C.RDB$BYTES_PER_CHARACTER,1),"
                 "COALESCE(C.RDB$CHARACTER_SET_NAME,'NONE') FROM RDB$DATABASE D LEFT JOIN "
                 "RDB$CHARACTER_SETS C ON C.RDB$CHARACTER_SET_NAME=D.RDB$CHARACTER_SET_NAME");
  TKeyTextDatabase database;
  if (!dbRow.IsNull()) {
    const auto& r = dbRow.AsArray();
    database.CharSetId = r[0].AsInteger();
    database.BytesPerCharacter = r[1].AsInteger();
    database.CharSetName = text::TrimBlanks(r[2].AsString());
  }
  std::vector<TKeyTextField> fields;
  for (const std::string& name : in.KeyFields) {
    const Variant v = QueryValue(
        db, fmt::sprintf(
                "SELECT F.RDB$FIELD_TYPE,COALESCE(F.RDB$FIELD_SCALE,0),COALESCE(F.RDB$CHARACTER_"
                "SET_ID,0),COALESCE(F.RDB$CHARACTER_LENGTH,F.RDB$FIELD_LENGTH),F.RDB$FIELD_LENGTH,"
                "COALESCE(C.RDB$CHARACTER_SET_NAME,'NONE') FROM RDB$RELATION_FIELDS RF INNER JOIN "
                "RDB$FIELDS F ON RF.RDB$FIELD_SOURCE=F.RDB$FIELD_NAME LEFT JOIN "
                "RDB$CHARACTER_SETS C ON C.RDB$CHARACTER_SET_ID=F.RDB$CHARACTER_SET_ID WHERE "
                "RF.RDB$RELATION_NAME='%s' AND RF.RDB$FIELD_NAME='%s'",
                QuoteSQLString(NormalizeIdent(db->SQLDialect, in.RelationName)),
                QuoteSQLString(NormalizeIdent(db->SQLDialect, name))));
    if (v.IsNull())
      TandorError(fmt::sprintf("Field not found \"%s\".\"%s\"", in.RelationName, name), ekConflict);
    const auto& r = v.AsArray();
    fields.push_back(TKeyTextField{name, r[0].AsInteger(), r[1].AsInteger(), r[2].AsInteger(),
                                   r[3].AsInteger(), r[4].AsInteger(),
                                   text::TrimBlanks(r[5].AsString())});
  }
  const std::string problem = KeyTextProblem(in.RelationName, database, fields, in.KeyLength);
  if (!problem.empty()) TandorError(problem, ekConflict);
}

}  // namespace tandor
