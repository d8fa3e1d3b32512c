#pragma once
// What a file-and-terminal logger needs of a terminal view. The view
// (TTerminal, a widget) implements it; the core never links widget code.

#include <string>

class TTerminalSink {
 public:
  virtual ~TTerminalSink() = default;
  // Both may be called from any thread; they only queue the text.
  virtual void Log(const std::string& aText) = 0;      // one whole line
  virtual void LogTerm(const std::string& aText) = 0;  // character stream (CR, LF, BS)
};
