/*
 * Collects whole lines and stream characters under a mutex and asks for one wake-up per batch.
 * Apply runs on the view thread: it takes the pending text, merges it into the caller's lines and
 * keeps the stream column and the whole-line flag between calls.
 */
#include "logging/TerminalBuffer.h"

#include <algorithm>

void TTerminalBuffer::Log(const std::string& aText) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    pendingLines_.push_back(aText);
    // Only the first arrival after the last Apply wakes the view; later ones only queue. The
    // callback runs outside the lock.
    wake = !wakePending_;
    wakePending_ = true;
  }
  if (wake && wakeUp_) wakeUp_();
}

void TTerminalBuffer::LogTerm(const std::string& aText) {
  // Empty stream text is dropped, whereas Log adds even an empty string as a blank line.
  if (aText.empty()) return;
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    pendingChars_ += aText;
    wake = !wakePending_;
    wakePending_ = true;
  }
  if (wake && wakeUp_) wakeUp_();
}

bool TTerminalBuffer::HasPending() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return !pendingLines_.empty() || !pendingChars_.empty();
}

bool TTerminalBuffer::Apply(std::vector<std::string>& aLines) {
  std::vector<std::string> lines;
  std::string chars;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Reset before taking the text, so text that arrives after the swap asks for a new wake-up.
    wakePending_ = false;  // later arrivals ask for the next batch
    lines.swap(pendingLines_);
    // The characters are copied rather than swapped and are later erased by count, so characters
    // that other threads append meanwhile stay pending.
    chars = pendingChars_;
  }
  if (lines.empty() && chars.empty()) return false;

  for (std::string& line : lines) {
    aLines.push_back(std::move(line));
    // A whole line moves the stream to column 0 and marks that the next stream output must begin
    // on a fresh line.
    column_ = 0;
    lineFlag_ = true;
  }
  CheckLines(aLines);

  if (!chars.empty()) {
    // After Log("a") and LogTerm("xy") the lines end with "a" and "xy".
    if (lineFlag_) {
      aLines.emplace_back();  // stream output continues below the whole lines
      lineFlag_ = false;
    }
    for (char ch : chars) LogTermChar(ch, aLines);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      pendingChars_.erase(0, chars.size());
    }
    CheckLines(aLines);  // line feeds of the stream count toward the limit too
  }
  return true;
}

void TTerminalBuffer::LogTermChar(char aCh, std::vector<std::string>& aStrings) {
  if (aStrings.empty()) aStrings.emplace_back();
  switch (aCh) {
    case '\b':
      if (column_ > 0) --column_;
      break;
    case '\n':
      // LF keeps the column: the new line is filled with spaces up to it, so "ab\ncd" gives "ab"
      // and "  cd". A CR is needed to start at column 0.
      aStrings.emplace_back(static_cast<std::size_t>(column_), ' ');
      break;
    case '\r':
      column_ = 0;
      break;
    default: {
      std::string& last = aStrings.back();
      const auto col = static_cast<std::size_t>(column_);
      // Writing past the end of the line pads it with spaces; otherwise the character overwrites,
      // so "abc\rX" leaves "Xbc".
      if (col >= last.size()) last.resize(col + 1, ' ');
      last[col] = aCh;
      ++column_;
    }
  }
}

void TTerminalBuffer::CheckLines(std::vector<std::string>& aStrings) const {
  // A negative limit counts as 0 and empties the list. With a limit of 100, 103 lines lose their
  // first 3.
  const auto max = static_cast<std::size_t>(std::max(MaxLines(), 0));
  if (aStrings.size() > max)
    aStrings.erase(aStrings.begin(),
                   aStrings.begin() + static_cast<std::ptrdiff_t>(aStrings.size() - max));
}
