#pragma once
// Read-only log view. Any thread may hand it text; the text is collected and
// shown on the GUI thread once per wake-up, however many messages arrived,
// so heavy logging from workers neither blocks them nor floods the window.

#include <QPlainTextEdit>
#include <cstdint>
#include <string>
#include <vector>

#include "logging/TerminalBuffer.h"

// Lives on the GUI thread. Log/LogTerm/LogErr are thread-safe; everything
// else is GUI-thread only. Loggers writing into it must stop before it is
// destroyed.
class TTerminal : public QPlainTextEdit, public TTerminalSink {
  Q_OBJECT
  // Settable in Designer forms; 0 or below keeps no line.
  Q_PROPERTY(int MaxLines READ MaxLines WRITE SetMaxLines)

 public:
  explicit TTerminal(QWidget* aParent = nullptr);
  ~TTerminal() override;

  void Log(const std::string& aText) override;                        // one whole line
  void LogTerm(const std::string& aText) override;                    // character stream
  void LogErr(const std::string& aPrefix, const std::string& aText);  // "%s: %s"

  int32_t MaxLines() const { return buffer_.MaxLines(); }
  void SetMaxLines(int32_t aValue) { buffer_.SetMaxLines(aValue); }
  int32_t Column() const { return buffer_.Column(); }
  const std::vector<std::string>& Lines() const { return lines_; }
  void Clear();

  // Applies what arrived since the last update. Called through the event
  // loop after a wake-up; callable directly on the GUI thread.
  void ProcessPending();

 private:
  void Show(const std::vector<std::string>& aLines);

  TTerminalBuffer buffer_;
  std::vector<std::string> lines_;  // what the view shows, GUI thread only
};
