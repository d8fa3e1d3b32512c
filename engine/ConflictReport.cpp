/*
 * Builds a binary conflict report in one byte string: Begin writes a 16-byte header with a zeroed
 * first byte, a 9-byte stamp, the database id and a 2-byte entry count, then the relation name.
 * AddEntry appends each entry as a pair of name and value records. Every value is a tagged record:
 * a letter, the data type byte, then a payload whose layout depends on the type. Dates and times
 * use two-digit BCD bytes, and floats use the 10-byte extended format. Begin must run first, and
 * the entry count changes only through CountEntry.
 */
#include "ConflictReport.h"

#include <cmath>
#include <cstring>

#include "DateTime.h"
#include "ReplLogField.h"

namespace tandor {

namespace {

// Packs the last two decimal digits into one byte, tens in the high nibble; 47 becomes (4<<4)|7,
// and 123 loses its hundreds.
char Bcd(int v) { return static_cast<char>(((v / 10) % 10) << 4 | (v % 10)); }
int FromBcd(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >> 4) * 10 + (b & 15);
}

template <class T>
void AppendLE(std::string& out, T v) {
  char buf[sizeof(T)];
  std::memcpy(buf, &v, sizeof(T));  // the supported platforms are little-endian
  out.append(buf, sizeof(T));
}

// Writes a length byte and then at most 255 bytes of s, so a longer string is cut at 255.
void AppendShortString(std::string& out, const std::string& s) {
  const size_t n = std::min<size_t>(s.size(), 255);
  out += static_cast<char>(n);
  out.append(s, 0, n);
}

}  // namespace

// Layout is century, year, month, day, hour, minute, second, then milliseconds split into hundreds
// and the last two digits; ms 345 gives Bcd(3), Bcd(45).
std::string EncodeStamp9(TDateTime value) {
  const DateParts p = DecodeDateTime(value);
  const int ms = p.Fraction / 10;
  std::string out(9, '\0');
  // Values up to 1.0 carry no date, so their four date bytes stay zero.
  if (value.Value > 1.0) {
    out[0] = Bcd(p.Year / 100);
    out[1] = Bcd(p.Year % 100);
    out[2] = Bcd(p.Month);
    out[3] = Bcd(p.Day);
  }
  out[4] = Bcd(p.Hour);
  out[5] = Bcd(p.Minute);
  out[6] = Bcd(p.Second);
  out[7] = Bcd(ms / 100);
  out[8] = Bcd(ms % 100);
  return out;
}

TDateTime DecodeStamp9(const std::string& b) {
  // Input shorter than 9 bytes decodes to a default TDateTime.
  if (b.size() < 9) return TDateTime{};
  DateParts date;
  const int year = FromBcd(b[0]) * 100 + FromBcd(b[1]);
  const int month = FromBcd(b[2]);
  const int day = FromBcd(b[3]);
  double result = 0;
  // Zero or out-of-range date bytes leave the date at 0, so only the time part counts.
  if (year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= 31) {
    date.Year = year;
    date.Month = month;
    date.Day = day;
    result = EncodeDateTime(date).Value;
  }
  const int h = FromBcd(b[4]), m = FromBcd(b[5]), s = FromBcd(b[6]);
  const int ms = FromBcd(b[7]) * 100 + FromBcd(b[8]);
  // An invalid time part is skipped silently rather than rejected.
  if (h < 24 && m < 60 && s < 60 && ms < 1000)
    result += (h * 3600000.0 + m * 60000.0 + s * 1000.0 + ms) / 86400000.0;
  return TDateTime{result};
}

// Lays out a 64-bit mantissa with an explicit leading bit, then 15 exponent bits biased by 16383
// with the sign in the top bit. For 1.0, frexp gives 0.5 and e=1, so the mantissa is 2^63 and the
// exponent is 16383.
std::string EncodeExtended(double value) {
  unsigned char out[10] = {};
  uint64_t mantissa = 0;
  int exponent = 0;
  bool negative = std::signbit(value);
  if (std::isnan(value)) {
    exponent = 0x7FFF;
    mantissa = 0xC000000000000000ull;
  } else if (std::isinf(value)) {
    exponent = 0x7FFF;
    mantissa = 0x8000000000000000ull;
  } else if (value != 0) {
    int e = 0;
    const double m = std::frexp(std::fabs(value), &e);  // m in [0.5, 1)
    // Since m is in [0.5, 1), the product lies in [2^63, 2^64) and fits the uint64 with its top
    // bit set.
    mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
    exponent = e - 1 + 16383;
  }
  std::memcpy(out, &mantissa, 8);
  const uint16_t se = static_cast<uint16_t>(exponent | (negative ? 0x8000 : 0));
  std::memcpy(out + 8, &se, 2);
  return std::string(reinterpret_cast<char*>(out), 10);
}

// Unassigned values get ' ' and nulls get 'N', each with no payload after the two head bytes.
void AppendEncodedValue(std::string& out, const Variant& value, uint8_t dataType) {
  auto head = [&](char letter) {
    out += letter;
    out += static_cast<char>(dataType);
  };
  if (value.IsUnassigned()) return head(' ');
  if (value.IsNull()) return head('N');
  switch (dataType) {
    case fdString:
    case fdMemo: {
      head(dataType == fdMemo ? 'M' : 'C');
      const std::string s = value.AsString();
      AppendLE<int32_t>(out, static_cast<int32_t>(s.size()));
      out += s;
      return;
    }
    case fdBCD: {
      head('H');
      AppendShortString(out, value.AsString());
      return;
    }
    case fdSmallint:
    case fdInteger:
    case 4:  // word
      head('I');
      AppendLE<int32_t>(out, value.AsInteger());
      return;
    case fdLargeint:
      head('J');
      AppendLE<int64_t>(out, value.AsInt64());
      return;
    case fdFloat:
      head('F');
      out += EncodeExtended(value.AsDouble());
      return;
    case fdDate:
      head('D');
      // Dates keep only the four date bytes of the stamp, and times keep the last five.
      out += EncodeStamp9(value.AsDateTime()).substr(0, 4);
      return;
    case fdTime:
      head('T');
      out += EncodeStamp9(value.AsDateTime()).substr(4, 5);
      return;
    case fdDateTime:
      head('S');
      out += EncodeStamp9(value.AsDateTime());
      return;
    default: {
      head('O');
      const std::string s = value.AsString();
      AppendLE<int32_t>(out, static_cast<int32_t>(s.size()));
      out += s;
      return;
    }
  }
}

void AppendEncodedValue(std::string& out, const TReplLogField* field) {
  // A missing field is written as an unassigned value of type fdUnknown.
  if (!field) return AppendEncodedValue(out, Variant(), fdUnknown);
  AppendEncodedValue(out, field->GetAsVariant(), field->DataType());
}

// ------------------------------------------------------------ report

void TConflictReport::Begin(TDateTime checkTime, int32_t dbId, const std::string& relationName) {
  // Offsets 14-15 hold the entry count, which starts at zero here.
  bytes_.assign(16, '\0');
  const std::string stamp = EncodeStamp9(checkTime);
  bytes_.replace(1, 9, stamp);
  std::memcpy(bytes_.data() + 10, &dbId, 4);
  AppendShortString(bytes_, relationName);
}

uint16_t TConflictReport::EntryCount() const {
  if (bytes_.size() < 16) return 0;
  uint16_t n;
  std::memcpy(&n, bytes_.data() + 14, 2);
  return n;
}

// Appends an entry without counting it; the caller calls CountEntry to make it count.
void TConflictReport::AddEntry(const std::string& sourceName, const Variant& value,
                               uint8_t valueType, const std::string& targetName,
                               const Variant& targetValue, uint8_t targetType) {
  AppendShortString(bytes_, sourceName);
  AppendEncodedValue(bytes_, value, valueType);
  AppendShortString(bytes_, targetName);
  AppendEncodedValue(bytes_, targetValue, targetType);
}

void TConflictReport::CountEntry() {
  // Assumes Begin has built the header; a count of 65535 wraps to 0.
  const uint16_t n = static_cast<uint16_t>(EntryCount() + 1);
  std::memcpy(bytes_.data() + 14, &n, 2);
}

}  // namespace tandor
