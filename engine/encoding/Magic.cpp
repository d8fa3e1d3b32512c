/*
 * Writes and reads the fixed-size package header and its 9-byte BCD timestamp. Encode lays the
 * fields out little-endian: magic, version, envelope byte at 6, ids, kind at 15, stamp at 28, CRC
 * at 37 and previous id at 41, then pads with zero bytes. Decode reads the same offsets.
 * ReadPackageHeader checks the magic before the length, and DecodeStamp rejects digits and ranges
 * that no valid stamp holds.
 */
#include "encoding/Magic.h"

#include <cstring>

#include "DateTime.h"
#include "core/TandorError.h"
#include "encoding/PackageIO.h"
#include "logging/Stream.h"

namespace tandor {

namespace {

// Keeps only the last two decimal digits: 2024 gives 0x24, 20 gives 0x20.
char Bcd(int v) { return static_cast<char>(((v / 10) % 10) << 4 | (v % 10)); }

// Two BCD digits; -1 when a nibble is not a decimal digit.
int FromBcd(char c) {
  const auto b = static_cast<unsigned char>(c);
  if ((b >> 4) > 9 || (b & 15) > 9) return -1;
  return (b >> 4) * 10 + (b & 15);
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::string TPackageHeader::Encode() const {
  std::string out(kPackageMagic, 4);
  AppendLE<uint16_t>(out, Version);
  out += static_cast<char>(Envelope);
  AppendLE<int32_t>(out, SchemaId);
  AppendLE<int32_t>(out, TransferId);
  out += Kind;
  AppendLE<int32_t>(out, SourceDBId);
  AppendLE<int32_t>(out, TargetDBId);
  AppendLE<int32_t>(out, GroupId);
  out += EncodeStamp(Stamp);
  AppendLE<uint32_t>(out, Crc);
  AppendLE<int32_t>(out, PreviousId);
  out.resize(kPackageHeaderSize, '\0');
  return out;
}

TPackageHeader TPackageHeader::Decode(const std::string& b) {
  TPackageHeader h;
  const char* p = b.data();
  h.Version = FromLE<uint16_t>(p + 4);
  h.Envelope = static_cast<uint8_t>(p[6]);
  h.SchemaId = FromLE<int32_t>(p + 7);
  h.TransferId = FromLE<int32_t>(p + 11);
  h.Kind = p[15];
  h.SourceDBId = FromLE<int32_t>(p + 16);
  h.TargetDBId = FromLE<int32_t>(p + 20);
  h.GroupId = FromLE<int32_t>(p + 24);
  h.Stamp = DecodeStamp(p + 28);
  h.Crc = FromLE<uint32_t>(p + 37);
  h.PreviousId = FromLE<int32_t>(p + 41);
  return h;
}

void CheckMagic(const std::string& header) {
  if (header.size() < 7 || header.compare(0, 4, kPackageMagic) != 0 ||
      static_cast<unsigned char>(header[6]) > 1)
    TandorError("Bad offline package magic number", ekConflict);
}

TPackageHeader ReadPackageHeader(TStream& stream) {
  std::string bytes(kPackageHeaderSize, '\0');
  // A short read shrinks the buffer, so a stream too short for a header fails the magic check when
  // it holds under seven bytes, and BadPackage otherwise.
  bytes.resize(stream.Read(bytes.data(), kPackageHeaderSize));
  CheckMagic(bytes);
  if (bytes.size() < kPackageHeaderSize) BadPackage();
  return TPackageHeader::Decode(bytes);
}

void WritePackageHeader(TStream& stream, const TPackageHeader& header) {
  stream.Write(header.Encode());
}

std::string EncodeStamp(TDateTime value) {
  // Only 0..1.0 is a time without date: dates before 30 December 1899 are
  // negative and keep their date bytes.
  const DateParts p = DecodeDateTime(value);
  // The last two bytes split the milliseconds: 345 gives 0x03 and 0x45. Values from 0 to 1.0 leave
  // the four date bytes zero.
  const int ms = p.Fraction / 10;
  std::string out(9, '\0');
  if (value.Value > 1.0 || value.Value < 0) {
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

TDateTime DecodeStampDate(const char* b) {
  const int c = FromBcd(b[0]), y = FromBcd(b[1]), m = FromBcd(b[2]), d = FromBcd(b[3]);
  // Zero date bytes, as a time-only stamp writes them, fail the month check and give the default
  // TDateTime; so do 29 February of a non-leap year and day 31 of a 30-day month.
  if (c < 0 || y < 0 || m < 1 || m > 12 || d < 1) return TDateTime{};
  const int year = c * 100 + y;
  if (year < 1 || d > DaysInMonth(year, m)) return TDateTime{};
  DateParts p;
  p.Year = year;
  p.Month = m;
  p.Day = d;
  return EncodeDateTime(p);
}

TDateTime DecodeStampTime(const char* b) {
  const int h = FromBcd(b[0]), m = FromBcd(b[1]), s = FromBcd(b[2]);
  const int ms100 = FromBcd(b[3]), ms = FromBcd(b[4]);
  // The hundreds byte of the milliseconds must be 0..9, so 0x03 0x45 decodes to 345 ms. Any failed
  // field makes the whole time the default TDateTime.
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || ms100 < 0 || ms100 > 9 || ms < 0)
    return TDateTime{};
  const int millis = ms100 * 100 + ms;
  return TDateTime{(h * 3600000.0 + m * 60000.0 + s * 1000.0 + millis) / 86400000.0};
}

TDateTime DecodeStamp(const char* b) {
  const double date = DecodeStampDate(b).Value;
  // Date -1.0 with time 0.25 gives -1.25, which is six hours into that day.
  const double time = DecodeStampTime(b + 4).Value;
  // Dates before 30 December 1899 are negative and carry the time away from zero.
  return TDateTime{date < 0 ? date - time : date + time};
}

}  // namespace tandor
