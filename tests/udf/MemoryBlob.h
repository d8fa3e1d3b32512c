#pragma once
// A BLOB held in memory behind the engine's callback structure, for
// in-process calls of the entry points. It hands out its contents in
// segments of a chosen size and, when the caller's buffer is smaller,
// in fragments, as the engine does; faults can be switched on to check
// that the library copes with a misbehaving or failing engine.
#include <ibase.h>

#include <cstddef>
#include <string>

namespace tandor::udf_test {

// Thrown by a MemoryBlob callback in place of an engine error.
struct SimulatedEngineError {
  int code;
};

class MemoryBlob {
 public:
  explicit MemoryBlob(std::string contents = {}, std::size_t segmentSize = 80);
  MemoryBlob(const MemoryBlob&) = delete;
  MemoryBlob& operator=(const MemoryBlob&) = delete;

  BLOBCALLBACK get() { return &callback_; }
  const std::string& contents() const { return data_; }

  // Faults.
  bool failReads = false;        // get_segment throws SimulatedEngineError
  bool failWrites = false;       // put_segment throws SimulatedEngineError
  bool overstateLength = false;  // get_segment reports more bytes than asked for
  bool neverEnds = false;        // get_segment delivers empty segments forever

  int readCalls = 0;

 private:
  static short GetSegment(void* handle, ISC_UCHAR* buffer, ISC_USHORT size, ISC_USHORT* length);
  static void PutSegment(void* handle, const ISC_UCHAR* buffer, ISC_USHORT size);

  blobcallback callback_{};
  std::string data_;
  std::size_t segmentSize_;
  std::size_t pos_ = 0;         // next byte to deliver
  std::size_t segmentPos_ = 0;  // bytes of the current segment delivered
};

}  // namespace tandor::udf_test
