#pragma once
// The text model behind the terminal view, free of any display: collects
// whole lines and stream characters from any thread and applies them in one
// batch to a list of lines on the view's thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "logging/TerminalSink.h"

// Log/LogTerm may be called from any thread and only hold a short lock.
// Apply, LogTermChar and Column belong to the one thread that owns the view.
// The wake-up callback runs on the logging thread once per batch: when text
// arrives and no earlier wake-up is still waiting for Apply.
class TTerminalBuffer : public TTerminalSink {
 public:
  explicit TTerminalBuffer(int32_t aMaxLines = 100) : maxLines_(aMaxLines) {}

  void Log(const std::string& aText) override;
  void LogTerm(const std::string& aText) override;

  // Set before text arrives; called outside the lock.
  void SetWakeUp(std::function<void()> aWakeUp) { wakeUp_ = std::move(aWakeUp); }

  // Moves pending lines and characters into aLines (the view's current
  // lines), applying the line limit. Returns false when nothing was pending.
  bool Apply(std::vector<std::string>& aLines);

  // Applies one stream character: BS moves left, LF opens a line indented to
  // the column, CR returns to column 0, others overwrite at the column.
  virtual void LogTermChar(char aCh, std::vector<std::string>& aStrings);
  // Drops the oldest lines until at most MaxLines remain.
  void CheckLines(std::vector<std::string>& aStrings) const;

  int32_t MaxLines() const { return maxLines_.load(); }
  void SetMaxLines(int32_t aValue) { maxLines_ = aValue; }
  int32_t Column() const { return column_; }
  void ResetColumn() { column_ = 0; }
  bool HasPending() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> pendingLines_;  // guarded by mutex_
  std::string pendingChars_;               // guarded by mutex_
  bool wakePending_ = false;               // guarded by mutex_

  std::function<void()> wakeUp_;
  std::atomic<int32_t> maxLines_;
  int32_t column_ = 0;     // view thread only
  bool lineFlag_ = false;  // view thread only: whole lines since the last stream output
};
