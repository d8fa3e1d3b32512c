#include "logging/LogTerm.h"

#include <fmt/format.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "logging/EventLog.h"

namespace {

void LockFile(int aFd) {
  // A failing flock (e.g. no lock support on the file system) leaves the
  // write unserialised rather than losing it.
  while (::flock(aFd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void UnlockFile(int aFd) { ::flock(aFd, LOCK_UN); }

// How often a writer reopens the log file by name before it gives up
// following writers that rotate it.
constexpr int kMaxFollow = 1000;

// True when the open descriptor still is the file at aPath.
bool IsFileAtPath(int aFd, const std::string& aPath) {
  struct stat open {
  }, named{};
  if (::fstat(aFd, &open) != 0 || ::stat(aPath.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

// ---------------------------------------------------------------------------
// Log file name patterns

namespace {
constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMaxRotateCount = std::numeric_limits<uint16_t>::max();
constexpr int kMaxPatternWidth = 255;

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits at aPos, saturating at kMaxPatternWidth.
int ReadPatternNumber(const std::string& aText, std::size_t& aPos) {
  int value = 0;
  while (aPos < aText.size() && IsAsciiDigit(aText[aPos])) {
    value = std::min(value * 10 + (aText[aPos] - '0'), kMaxPatternWidth);
    ++aPos;
  }
  return value;
}
}  // namespace

std::string ExpandLogFileName(const std::string& aPattern, int aIndex) {
  auto invalid = [&](const std::string& aWhy) {
    return EConnectError(fmt::format("Invalid log file name pattern \"{}\": {}", aPattern, aWhy));
  };
  std::string result;
  bool placeholder = false;
  std::size_t pos = 0;
  while (pos < aPattern.size()) {
    const char c = aPattern[pos];
    if (c != '%') {
      result += c;
      ++pos;
      continue;
    }
    const std::size_t start = pos++;
    if (pos < aPattern.size() && aPattern[pos] == '%') {
      result += '%';
      ++pos;
      continue;
    }
    bool left = false, zero = false;
    while (pos < aPattern.size() && (aPattern[pos] == '-' || aPattern[pos] == '0')) {
      (aPattern[pos] == '-' ? left : zero) = true;
      ++pos;
    }
    const int width = ReadPatternNumber(aPattern, pos);
    int precision = -1;
    if (pos < aPattern.size() && aPattern[pos] == '.') {
      ++pos;
      precision = ReadPatternNumber(aPattern, pos);
    }
    if (pos >= aPattern.size())
      throw invalid(fmt::format("\"{}\" at the end is not complete", aPattern.substr(start)));
    const char conversion = aPattern[pos++];
    const std::string directive = aPattern.substr(start, pos - start);
    if (conversion != 'd' && conversion != 'i' && conversion != 'u')
      throw invalid(
          fmt::format("\"{}\" is not an integer placeholder for the rotation index; "
                      "write \"%%\" for a percent sign",
                      directive));
    if (placeholder)
      throw invalid(fmt::format("\"{}\" is a second placeholder; only one is allowed", directive));
    placeholder = true;

    std::string digits = std::to_string(aIndex < 0 ? -static_cast<int64_t>(aIndex) : aIndex);
    if (precision >= 0 && static_cast<int>(digits.size()) < precision)
      digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
    std::string number = (aIndex < 0 ? "-" : "") + digits;
    if (static_cast<int>(number.size()) < width) {
      const std::size_t pad = static_cast<std::size_t>(width) - number.size();
      if (left)
        number.append(pad, ' ');
      else if (zero && precision < 0)
        number.insert(aIndex < 0 ? 1 : 0, pad, '0');
      else
        number.insert(0, pad, ' ');
    }
    result += number;
  }
  if (!placeholder && aIndex > 0) result += "." + std::to_string(aIndex);
  return result;
}

// ---------------------------------------------------------------------------
// TFileLogger

TFileLogger::~TFileLogger() { Shutdown(); }

bool TFileLogger::IsNullDevice(const std::string& aName) {
  return ::strcasecmp(aName.c_str(), "NUL") == 0;
}

void TFileLogger::SetLogFile(const std::string& aName) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  if (Loading()) {
    logFile_ = aName;
    return;
  }
  if (aName == logFile_) return;
  const bool wasActive = Active();
  if (wasActive) Close();
  logFile_ = aName;
  if (!aName.empty()) SetActive(wasActive);
}

void TFileLogger::SetMaxFileSize(int64_t aSize) {
  const auto size = static_cast<int32_t>(
      std::clamp<int64_t>(aSize, std::numeric_limits<int32_t>::min(), kMaxInt32));
  Locked([&] { maxFileSize_ = size; });
}

void TFileLogger::SetRotateCount(int64_t aCount) {
  const auto count = static_cast<uint16_t>(std::clamp<int64_t>(aCount, 0, kMaxRotateCount));
  Locked([&] { rotateCount_ = count; });
}

std::string TFileLogger::GetRotateLogFile(int aIndex) const {
  return ExpandLogFileName(logFile_, aIndex);
}

void TFileLogger::OpenFile() {
  if (logFile_.empty())
    throw EConnectError(fmt::format("No log file name set for logger \"{}\"", Name()));
  if (IsNullDevice(logFile_)) {
    file_ = std::make_unique<TNullStream>();
    fd_ = -1;
  } else {
    auto file = std::make_unique<TFileStream>(GetRotateLogFile(0), TFileMode::Append);
    fd_ = file->Handle();
    file_ = std::move(file);
  }
  AssignLogStream(file_.get());
}

void TFileLogger::ReleaseFile() noexcept {
  reopenAfterRotation_ = false;
  AssignLogStream(nullptr);
  file_.reset();
  fd_ = -1;
}

void TFileLogger::OpenConn() {
  OpenFile();
  try {
    TStreamLogger::OpenConn();  // append: move to the end
  } catch (...) {
    ReleaseFile();
    throw;
  }
}

void TFileLogger::CloseConn() {
  try {
    TStreamLogger::CloseConn();  // may still write an outstanding repeat count
  } catch (...) {
    ReleaseFile();
    throw;
  }
  ReleaseFile();
}

void TFileLogger::DoLog(const std::string& aText) {
  if (!file_) {
    if (!reopenAfterRotation_) return;
    OpenFile();  // the new file could not be created after the last rotation
    reopenAfterRotation_ = false;
  }
  if (fd_ < 0) {  // null device
    TStreamLogger::DoLog(aText);
    return;
  }
  const std::string path = GetRotateLogFile(0);
  LockFile(fd_);
  try {
    // Another writer may have rotated or removed the file since it was
    // opened: follow the name. Every miss means another writer rotated, so
    // the chase ends; the bound only guards against a program that keeps
    // replacing the file.
    bool current = IsFileAtPath(fd_, path);
    for (int attempt = 0; !current && attempt < kMaxFollow; ++attempt) {
      auto reopened = std::make_unique<TFileStream>(path, TFileMode::Append);
      UnlockFile(fd_);
      fd_ = reopened->Handle();
      file_ = std::move(reopened);
      AssignLogStream(file_.get());
      LockFile(fd_);
      current = IsFileAtPath(fd_, path);
    }
    TStreamLogger::DoLog(aText);
    // Rotation renames whatever file has the name, so only the holder of the
    // current file may rotate; otherwise two rotations could overlap and
    // overwrite each other's copies.
    if (current && maxFileSize_ > 0 && file_->Size() >= maxFileSize_) {
      Rotate();  // releases the lock by closing the file
      reopenAfterRotation_ = true;
      OpenFile();
      reopenAfterRotation_ = false;
      return;
    }
  } catch (...) {
    if (fd_ >= 0) UnlockFile(fd_);
    throw;
  }
  UnlockFile(fd_);
}

void TFileLogger::Rotate() noexcept {
  // Runs with the current file locked, so no other writer appends to it or
  // rotates at the same time. Failures of single steps are ignored.
  try {
    if (rotateCount_ == 0) {
      ::unlink(GetRotateLogFile(0).c_str());
    } else {
      for (int i = rotateCount_; i >= 1; --i) {
        ::unlink(GetRotateLogFile(i).c_str());
        ::rename(GetRotateLogFile(i - 1).c_str(), GetRotateLogFile(i).c_str());
      }
    }
  } catch (...) {
    // an invalid pattern cannot occur here: the file was opened by it
  }
  ReleaseFile();
}

// ---------------------------------------------------------------------------
// Terminal loggers

void FeedTerminal(TTerminalSink* aTerminal, bool aTermChar, TLogFormatFlags aFlags,
                  const std::string& aText) {
  if (!aTerminal) return;
  if (aTermChar || aFlags.Contains(lfAutoCR))
    aTerminal->LogTerm(aText);
  else
    aTerminal->Log(aText);
}

TFileTermLogger::~TFileTermLogger() { Shutdown(); }

void TFileTermLogger::OpenConn() {
  try {
    TFileLogger::OpenConn();
  } catch (const std::exception& e) {
    SafeOnException(e, "", 3, "TFileTermLogger.OpenConn");
  }
}

void TFileTermLogger::DoLog(const std::string& aText) {
  FeedTerminal(terminal_, termChar_, LogFlags(), aText);
  TFileLogger::DoLog(aText);
}

TFileTermLogger2::~TFileTermLogger2() { Shutdown(); }

void TFileTermLogger2::OpenConn() {
  try {
    TFileSysLogger::OpenConn();
  } catch (const std::exception& e) {
    SafeOnException(e, "", 3, "TFileTermLogger.OpenConn");
  }
}

void TFileTermLogger2::DoLog(const std::string& aText) {
  FeedTerminal(terminal_, termChar_, LogFlags(), aText);
  TFileSysLogger::DoLog(aText);
}

// ---------------------------------------------------------------------------
// TFileSysLogger

TFileSysLogger::~TFileSysLogger() { Shutdown(); }

void TFileSysLogger::DoLog2(const std::string& aName, uint8_t aChannel, const std::string& aText) {
  TFileLogger::DoLog2(aName, aChannel, aText);
  if (sysLogName_.empty()) return;
  try {
    WriteToSyslog(sysLogName_, aChannel, aText);
  } catch (const std::exception& e) {
    SafeOnException(e, "", 3, "WriteToSyslog");
  }
}

void TFileSysLogger::WriteToSyslog(const std::string& aSource, uint8_t aChannel,
                                   const std::string& aText) {
  uint16_t type = 0;
  if (aChannel == 0)
    type = EVENTLOG_INFORMATION_TYPE;
  else if (aChannel == 3)
    type = EVENTLOG_ERROR_TYPE;
  else
    return;
  TEventLog eventLog;
  eventLog.SetSourceName(aSource);
  eventLog.SetSocketPath(sysLogSocket_);
  eventLog.SetAutoOpen(true);
  std::string failure;
  eventLog.OnException = [&](TConnection&, const std::exception& e, uint16_t, uint16_t, uint32_t,
                             const std::vector<std::string>&, uint32_t,
                             const void*) { failure = e.what(); };
  eventLog.Log(type, 0, {aText});
  if (!failure.empty()) throw EConnectError(failure);
}
