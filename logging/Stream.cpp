/*
 * Implements the byte streams. ReadExact insists on a full count. The memory stream grows on
 * demand and fills a gap with zero bytes when written past its end. The file stream wraps a raw
 * POSIX descriptor: it retries reads and writes that a signal interrupted, and turns every failed
 * system call into a std::runtime_error naming the file and the errno text. Position and size are
 * read from the descriptor on each call through lseek and fstat, so writes made in append mode
 * show up in them.
 */
#include "logging/Stream.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

// Read may return fewer bytes than asked, so it loops; a return of 0 means the stream ended.
// Asking 8 bytes of a stream holding 5 reads 5, then gets 0 and throws "8 bytes expected, 5
// available", leaving those 5 bytes in aData.
void TStream::ReadExact(void* aData, std::size_t aCount) {
  auto* p = static_cast<char*>(aData);
  std::size_t done = 0;
  while (done < aCount) {
    const std::size_t n = Read(p + done, aCount - done);
    if (n == 0)
      throw std::runtime_error(
          fmt::format("Stream read error: {} bytes expected, {} available", aCount, done));
    done += n;
  }
}

void TMemoryStream::Write(const void* aData, std::size_t aCount) {
  if (aCount == 0) return;
  const auto pos = static_cast<std::size_t>(position_);
  // SetPosition allows positions past the end; writing there first pads the gap with zero bytes,
  // e.g. position 10 on a 4-byte buffer fills bytes 4 to 9 before the copy.
  if (pos > data_.size()) data_.resize(pos, '\0');
  const std::size_t end = pos + aCount;
  // Bytes already between pos and end are overwritten, not shifted.
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + pos, aData, aCount);
  position_ = static_cast<int64_t>(end);
}

std::size_t TMemoryStream::Read(void* aData, std::size_t aCount) {
  const auto pos = static_cast<std::size_t>(position_);
  // A position at or past the end reads nothing, which ReadExact treats as the end of the stream.
  if (pos >= data_.size()) return 0;
  const std::size_t n = std::min(aCount, data_.size() - pos);
  std::memcpy(aData, data_.data() + pos, n);
  position_ += static_cast<int64_t>(n);
  return n;
}

void TMemoryStream::SetPosition(int64_t aPosition) {
  // Only negative positions are refused; one beyond the end takes effect at the next Write.
  if (aPosition < 0) throw std::runtime_error("Memory stream: negative position");
  position_ = aPosition;
}

namespace {
// Create truncates an existing file. With Append, O_APPEND makes the kernel put each write at the
// end, even when other descriptors write the same file.
int OpenFlags(TFileMode aMode) {
  switch (aMode) {
    case TFileMode::Read:
      return O_RDONLY;
    case TFileMode::ReadWrite:
      return O_RDWR;
    case TFileMode::Create:
      return O_RDWR | O_CREAT | O_TRUNC;
    case TFileMode::Append:
      return O_WRONLY | O_CREAT | O_APPEND;
  }
  // Reached only for a value outside the enumeration.
  return O_RDONLY;
}
}  // namespace

TFileStream::TFileStream(const std::string& aFileName, TFileMode aMode) : fileName_(aFileName) {
  // Log and data files may hold row data: owner and group only.
  fd_ = ::open(aFileName.c_str(), OpenFlags(aMode) | O_CLOEXEC, kNewFileMode);
  if (fd_ < 0) Fail("Cannot open");
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

// Reads errno when called, so it must directly follow the failing system call.
void TFileStream::Fail(const char* aWhat) const {
  throw std::runtime_error(
      fmt::format("{} file \"{}\": {}", aWhat, fileName_, std::strerror(errno)));
}

void TFileStream::Write(const void* aData, std::size_t aCount) {
  const auto* p = static_cast<const char*>(aData);
  // write may take only part of the buffer; the loop continues from where it stopped, and EINTR
  // retries the same chunk.
  while (aCount > 0) {
    const ssize_t n = ::write(fd_, p, aCount);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot write to");
    }
    p += n;
    aCount -= static_cast<std::size_t>(n);
  }
}

std::size_t TFileStream::Read(void* aData, std::size_t aCount) {
  for (;;) {
    const ssize_t n = ::read(fd_, aData, aCount);
    // 0 at the end of the file is passed through as the end marker.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) Fail("Cannot read from");
  }
}

int64_t TFileStream::Position() const {
  // A zero offset from SEEK_CUR reports the position without moving it.
  const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) Fail("Cannot get the position in");
  return pos;
}

void TFileStream::SetPosition(int64_t aPosition) {
  if (::lseek(fd_, static_cast<off_t>(aPosition), SEEK_SET) < 0) Fail("Cannot seek in");
}

int64_t TFileStream::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) Fail("Cannot get the size of");
  return st.st_size;
}
