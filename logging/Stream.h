#pragma once
// Byte streams used by the loggers and the helpers of Connect.h: a small
// interface with an in-memory, a file-backed and a discarding implementation.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A seekable sequence of bytes. Implementations report failures by throwing
// std::runtime_error (or a subclass) with a message naming the stream.
// Not thread-safe: the owner serialises access.
class TStream {
 public:
  virtual ~TStream() = default;

  // Writes all `aCount` bytes at the current position, moving it forward.
  virtual void Write(const void* aData, std::size_t aCount) = 0;
  // Reads up to `aCount` bytes; returns the count read (0 at the end).
  virtual std::size_t Read(void* aData, std::size_t aCount) = 0;
  virtual int64_t Position() const = 0;
  virtual void SetPosition(int64_t aPosition) = 0;
  virtual int64_t Size() const = 0;

  void SeekToEnd() { SetPosition(Size()); }
  void Write(const std::string& aBytes) { Write(aBytes.data(), aBytes.size()); }
  // Reads exactly `aCount` bytes or throws when the stream ends first.
  void ReadExact(void* aData, std::size_t aCount);
};

// Growable byte buffer; the usual destination of loggers in tests.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string aData) : data_(std::move(aData)) {}
  using TStream::Write;

  void Write(const void* aData, std::size_t aCount) override;
  std::size_t Read(void* aData, std::size_t aCount) override;
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t aPosition) override;
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }

  const std::string& Data() const { return data_; }
  void Clear() {
    data_.clear();
    position_ = 0;
  }

 private:
  std::string data_;
  int64_t position_ = 0;
};

// Accepts and discards everything, like the null device; reads nothing.
class TNullStream : public TStream {
 public:
  using TStream::Write;
  void Write(const void*, std::size_t) override {}
  std::size_t Read(void*, std::size_t) override { return 0; }
  int64_t Position() const override { return 0; }
  void SetPosition(int64_t) override {}
  int64_t Size() const override { return 0; }
};

enum class TFileMode {
  Read,       // existing file, read only
  ReadWrite,  // existing file, read and write
  Create,     // create or truncate, read and write
  Append,     // create when missing, every write goes to the end
};

// Owns one POSIX file descriptor. Errors name the file. Files it creates
// get kNewFileMode less the process umask.
class TFileStream : public TStream {
 public:
  static constexpr unsigned kNewFileMode = 0640;

  TFileStream(const std::string& aFileName, TFileMode aMode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  using TStream::Write;

  void Write(const void* aData, std::size_t aCount) override;
  std::size_t Read(void* aData, std::size_t aCount) override;
  int64_t Position() const override;
  void SetPosition(int64_t aPosition) override;
  int64_t Size() const override;

  int Handle() const { return fd_; }
  const std::string& FileName() const { return fileName_; }

 private:
  [[noreturn]] void Fail(const char* aWhat) const;

  std::string fileName_;
  int fd_ = -1;
};
