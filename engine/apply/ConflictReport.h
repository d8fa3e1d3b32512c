#pragma once
// The binary conflict report a target writer produces for one record (kept
// in MAN.CONFLICT, sent back in acknowledgements) and the value encoding it
// shares with offline packages. All integers little-endian.
//
// Head (16 bytes): kind (0 none decided, 1 record missing or present,
// 2 record conflict, 3 field conflict), the nine-byte time stamp of the
// check, the target DBID (int32), the number of field entries (uint16).
// Then the target relation name (length byte + bytes) and the entries:
// source field name, logged or source value, target field name, target
// value (names as length byte + bytes, values encoded).
#include <cstdint>
#include <string>

#include "Variant.h"

namespace tandor {

class TReplLogField;

enum : uint8_t {
  kConflictNone = 0,
  kConflictRecord = 1,  // the record is missing or already present
  kConflictRecordFields = 2,
  kConflictField = 3,
};

// Nine bytes of two BCD digits each: century, year, month, day, hour,
// minute, second, ms / 100, ms % 100. A value of 1.0 or less (a time
// without date) gets zero date bytes.
std::string EncodeStamp9(TDateTime value);
TDateTime DecodeStamp9(const std::string& bytes);

// Appends one encoded value: a head of type letter and data type, then the
// payload. Unassigned gives the absent letter ' ', Null the letter 'N'.
// Strings are UTF-8 with a 4-byte length.
void AppendEncodedValue(std::string& out, const Variant& value, uint8_t dataType);
// The same for a log field; a null field is the absent value.
void AppendEncodedValue(std::string& out, const TReplLogField* field);
// 80-bit extended float of the 'F' payload (little-endian, 10 bytes).
std::string EncodeExtended(double value);

class TConflictReport {
 public:
  // Head with kind 0 and no entries, then the relation name.
  void Begin(TDateTime checkTime, int32_t dbId, const std::string& relationName);
  void SetKind(uint8_t kind) { bytes_[0] = static_cast<char>(kind); }
  uint8_t Kind() const { return static_cast<uint8_t>(bytes_[0]); }
  uint16_t EntryCount() const;
  // Start of the next entry, for removing a provisional one.
  size_t Position() const { return bytes_.size(); }
  void Truncate(size_t position) { bytes_.resize(position); }
  void AddEntry(const std::string& sourceName, const Variant& value, uint8_t valueType,
                const std::string& targetName, const Variant& targetValue, uint8_t targetType);
  // Counts the entries written since the last count.
  void CountEntry();
  const std::string& Bytes() const { return bytes_; }
  void Clear() { bytes_.clear(); }

 private:
  std::string bytes_;
};

}  // namespace tandor
