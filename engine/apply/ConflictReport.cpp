/*
 * Holds a report as one byte string and supplies the value and stamp encoders it shares with
 * packages. Begin writes the fixed head and the relation name. AddEntry appends, and CountEntry
 * raises the head's count separately, so a provisional entry can be cut off with Truncate without
 * touching the count.
 */
#include "apply/ConflictReport.h"

#include <cstring>

#include "DateTime.h"
#include "apply/ReplLogField.h"
#include "encoding/Magic.h"
#include "encoding/PackageValue.h"

namespace tandor {

namespace {

void AppendShortString(std::string& out, const std::string& s) {
  const size_t n = std::min<size_t>(s.size(), 255);
  // A 300-byte name is cut to 255 bytes, under a length byte of 255.
  out += static_cast<char>(n);
  out.append(s, 0, n);
}

}  // namespace

// One stamp form and one float form for conflict reports and packages.
std::string EncodeStamp9(TDateTime value) { return EncodeStamp(value); }

TDateTime DecodeStamp9(const std::string& b) {
  // Fewer than nine bytes decode as the default TDateTime.
  return b.size() < 9 ? TDateTime{} : DecodeStamp(b.data());
}

std::string EncodeExtended(double value) { return EncodeExtended80(value); }

void AppendEncodedValue(std::string& out, const Variant& value, uint8_t dataType) {
  out += EncodeValue(value, dataType);
}

void AppendEncodedValue(std::string& out, const TReplLogField* field) {
  if (!field) return AppendEncodedValue(out, Variant(), fdUnknown);
  AppendEncodedValue(out, field->GetAsVariant(), field->DataType());
}

// ------------------------------------------------------------ report

void TConflictReport::Begin(TDateTime checkTime, int32_t dbId, const std::string& relationName) {
  // Kind 0 at byte 0, stamp at bytes 1..9, DBID at 10..13, entry count 0 at 14..15.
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

void TConflictReport::AddEntry(const std::string& sourceName, const Variant& value,
                               uint8_t valueType, const std::string& targetName,
                               const Variant& targetValue, uint8_t targetType) {
  AppendShortString(bytes_, sourceName);
  AppendEncodedValue(bytes_, value, valueType);
  AppendShortString(bytes_, targetName);
  AppendEncodedValue(bytes_, targetValue, targetType);
}

void TConflictReport::CountEntry() {
  // Adds exactly one; the uint16_t cast wraps 65535 to 0.
  const uint16_t n = static_cast<uint16_t>(EntryCount() + 1);
  std::memcpy(bytes_.data() + 14, &n, 2);
}

}  // namespace tandor
