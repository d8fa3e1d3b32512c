#pragma once
// A change read from an offline package. Its values stay encoded in three
// buffers (source row, old and new logged values), each a memory stream of
// encoded values with the stream offset of every local field position.
// The external files point into the package stream, which the caller keeps
// open while the record is used.
#include <cstdint>
#include <memory>
#include <vector>

#include "apply/ReplLogRecord.h"
#include "logging/Stream.h"

namespace tandor {

struct TPackageHeader;
struct TPkgRecordHeader;

struct TReplOffRecordBuffer {
  std::unique_ptr<TMemoryStream> Stream;  // null: the package carried no such part
  bool Utf8 = true;
  std::vector<int64_t> Offsets;  // per local field position; -1 when no value
  void Clear() {
    Stream.reset();
    Offsets.clear();
  }
};

// One encoded value of a buffer, read on demand.
class TReplLogField_Offline : public TReplLogField {
 public:
  TReplLogField_Offline() = default;
  TReplLogField_Offline(const TReplOffRecordBuffer* buffer, int index)
      : Buffer(buffer), Index(index) {}

  uint8_t DataType() const override;
  std::string GetAsString() const override;
  Variant GetAsVariant() const override;
  int64_t AsInt64() const override;
  double AsFloat() const override;
  int32_t AsInteger() const override;
  TDateTime AsDateTime() const override;
  bool IsNull() const override;

  // The type letter of the value; 0 when it does not exist.
  char Letter() const;

  const TReplOffRecordBuffer* Buffer = nullptr;
  int Index = 0;

 private:
  // Stream positioned at the value's head; null when the value does not exist.
  TMemoryStream* Locate() const;
};

class TReplLogRecord_Offline : public TReplLogRecord {
 public:
  using TReplLogRecord::TReplLogRecord;

  bool NoSourceRecord() const override { return !SourceBuffer.Stream; }
  TReplLogField* GetLogField(char mode, int index) override;
  bool NoLoggedFields() const override { return !OldBuffer.Stream && !NewBuffer.Stream; }

  // Identity from the record and package heads; one Values entry per local
  // field position of Relation (which must be set), on SourceBuffer where
  // it holds a value. The buffers are filled before.
  void LoadFromPackage(const TPackageHeader& package, const TPkgRecordHeader& record);
  // Frees the buffers, values and external files of the previous record.
  void Clear();

  TReplOffRecordBuffer SourceBuffer, OldBuffer, NewBuffer;

 private:
  TReplLogField_Offline logValue_;
};

}  // namespace tandor
