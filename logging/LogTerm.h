#pragma once
// The concrete loggers: a size-rotated log file, and variants that also show
// every message in a terminal view and copy it into the system log.

#include <cstdint>
#include <memory>
#include <string>

#include "logging/Connect.h"
#include "logging/TerminalSink.h"

// Expands a log file name pattern with the rotation index. The pattern may
// hold at most one integer placeholder, "%[-0][width][.precision]d" (or i,
// u), and "%%" for a percent sign; width and precision saturate at 255.
// The pattern comes from the settings, so it is read here and never handed
// to printf. A pattern without placeholder gets "." and the index appended
// for indexes above 0. Throws EConnectError naming the pattern when it holds
// any other "%" sequence or a second placeholder.
std::string ExpandLogFileName(const std::string& aPattern, int aIndex);

// Writes the formatted text of TStreamLogger to a file and rotates it by
// size. The file may be shared with other loggers and other processes: each
// write, size check and rotation happens under an exclusive flock on the
// file, and a file that another writer rotated or removed is reopened by
// name before writing. "NUL" (any case) is the null device: nothing is
// written and no file is created. New log files get the mode 0640 (less
// the umask): they may hold row data.
class TFileLogger : public TStreamLogger {
 public:
  TFileLogger() = default;
  ~TFileLogger() override;

  const std::string& LogFile() const { return logFile_; }
  // Closes and, unless the name is empty, reopens an active logger.
  void SetLogFile(const std::string& aName);
  // Values from the settings saturate to the property's range instead of
  // wrapping around.
  int32_t MaxFileSize() const { return maxFileSize_; }
  void SetMaxFileSize(int64_t aSize);  // <= 0: never rotate
  uint16_t RotateCount() const { return rotateCount_; }
  void SetRotateCount(int64_t aCount);  // 0: delete the full file; negative = 0

  // The name of the file with rotation index aIndex (0 = current file):
  // ExpandLogFileName(LogFile, aIndex).
  std::string GetRotateLogFile(int aIndex) const;

  static bool IsNullDevice(const std::string& aName);

 protected:
  void OpenConn() override;
  void CloseConn() override;
  void DoLog(const std::string& aText) override;

 private:
  void OpenFile();
  void ReleaseFile() noexcept;
  void Rotate() noexcept;

  std::string logFile_;
  int32_t maxFileSize_ = 0;
  uint16_t rotateCount_ = 0;
  std::unique_ptr<TStream> file_;  // owned while open; LogStream points at it
  int fd_ = -1;                    // descriptor of file_, -1 for the null device
  bool reopenAfterRotation_ = false;
};

// Shared by the two file-and-terminal loggers: hands the text to the
// terminal as a character stream or as one whole line.
void FeedTerminal(TTerminalSink* aTerminal, bool aTermChar, TLogFormatFlags aFlags,
                  const std::string& aText);

// A file logger that also shows every written text in a terminal view. If
// the file cannot be opened the logger still becomes active and writes to
// the terminal only.
class TFileTermLogger : public TFileLogger {
 public:
  ~TFileTermLogger() override;

  TTerminalSink* Terminal() const { return terminal_; }
  void SetTerminal(TTerminalSink* aTerminal) {
    Locked([&] { terminal_ = aTerminal; });
  }  // not owned
  bool TermChar() const { return termChar_; }
  void SetTermChar(bool aValue) {
    Locked([&] { termChar_ = aValue; });
  }

 protected:
  void OpenConn() override;
  void DoLog(const std::string& aText) override;

 private:
  TTerminalSink* terminal_ = nullptr;
  bool termChar_ = false;
};

// A file logger that copies every message (as given, unformatted) into the
// system log under SysLogName: channel 0 as information, channel 3 as error,
// other channels not at all.
class TFileSysLogger : public TFileLogger {
 public:
  ~TFileSysLogger() override;

  const std::string& SysLogName() const { return sysLogName_; }
  void SetSysLogName(const std::string& aName) {
    Locked([&] { sysLogName_ = aName; });
  }  // empty = no copy
  const std::string& SysLogSocket() const { return sysLogSocket_; }
  void SetSysLogSocket(const std::string& aPath) {
    Locked([&] { sysLogSocket_ = aPath; });
  }

  // Writes one entry; throws when the system log cannot be written.
  void WriteToSyslog(const std::string& aSource, uint8_t aChannel, const std::string& aText);

 protected:
  void DoLog2(const std::string& aName, uint8_t aChannel, const std::string& aText) override;

 private:
  std::string sysLogName_;
  std::string sysLogSocket_ = "/dev/log";
};

// The server's logger: file, system log copy and terminal.
class TFileTermLogger2 : public TFileSysLogger {
 public:
  ~TFileTermLogger2() override;

  TTerminalSink* Terminal() const { return terminal_; }
  void SetTerminal(TTerminalSink* aTerminal) {
    Locked([&] { terminal_ = aTerminal; });
  }  // not owned
  bool TermChar() const { return termChar_; }
  void SetTermChar(bool aValue) {
    Locked([&] { termChar_ = aValue; });
  }

 protected:
  void OpenConn() override;
  void DoLog(const std::string& aText) override;

 private:
  TTerminalSink* terminal_ = nullptr;
  bool termChar_ = false;
};
