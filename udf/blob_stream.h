#pragma once
// Reading and writing BLOBs through the callback structure the engine hands
// to an external function.
//
// A BLOB argument that is SQL NULL arrives with no handle; a reader over it
// is empty and IsNull() tells it apart from an empty BLOB. Every call into
// the engine goes through CallEngine, which wraps whatever the engine throws
// into EngineFailure so that the entry point can give the engine its own
// error back instead of mistaking it for one of ours (see entry_guard.h).
// Neither class owns the BLOB; both live for one call of an entry point.
#include <ibase.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

namespace tandor::udf {

// An exception thrown by an engine callback, kept to be rethrown unchanged.
struct EngineFailure {
  std::exception_ptr error;
};

template <typename F>
decltype(auto) CallEngine(F&& f) {
  try {
    return f();
  } catch (...) {
    throw EngineFailure{std::current_exception()};
  }
}

class BlobReader {
 public:
  explicit BlobReader(const blobcallback* blob);
  BlobReader(const BlobReader&) = delete;
  BlobReader& operator=(const BlobReader&) = delete;

  bool IsNull() const { return blob_ == nullptr; }
  // Total length as the engine reports it; 0 for a NULL BLOB.
  std::int64_t TotalLength() const;
  // Fills up to out.size() bytes; returns the count, less only at the end.
  std::size_t Read(std::span<std::byte> out);
  // The contents up to limit bytes (the rest is left unread).
  std::vector<std::byte> ReadAll(std::size_t limit);

 private:
  // One engine call; returns the count delivered and sets eof_ at the end.
  std::size_t ReadSegment(std::byte* out, std::size_t size);

  const blobcallback* blob_;
  bool eof_ = false;
};

class BlobWriter {
 public:
  explicit BlobWriter(blobcallback* blob);
  BlobWriter(const BlobWriter&) = delete;
  BlobWriter& operator=(const BlobWriter&) = delete;

  // False when the engine gave no writable BLOB; writes are then dropped.
  bool IsOpen() const { return blob_ != nullptr; }
  void Write(std::span<const std::byte> data);
  void Write(std::string_view text);

 private:
  blobcallback* blob_;
};

// Copies the whole contents of from into to, segment by segment.
void CopyBlob(BlobReader& from, BlobWriter& to);

}  // namespace tandor::udf
