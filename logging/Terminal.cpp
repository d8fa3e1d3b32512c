/*
 * Implements the terminal widget. Text from any thread goes into a TTerminalBuffer, whose wake-up
 * callback queues one ProcessPending call into the widget's event loop. ProcessPending applies the
 * batch to a copy of the shown lines. Show then rewrites the widget only when the lines changed
 * and puts the caret at the stream column.
 */
#include "logging/Terminal.h"

#include <fmt/format.h>

#include <QFontDatabase>
#include <QMetaObject>
#include <QScrollBar>
#include <QTextCursor>

TTerminal::TTerminal(QWidget* aParent) : QPlainTextEdit(aParent), buffer_(100) {
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setUndoRedoEnabled(false);
  // Stream output relies on columns lining up.
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The callback runs on the logging thread; the queued invocation moves ProcessPending to the
  // widget's thread.
  buffer_.SetWakeUp([this] {
    QMetaObject::invokeMethod(
        this, [this] { ProcessPending(); }, Qt::QueuedConnection);
  });
}

// From here on, Log calls no longer queue ProcessPending for this object.
TTerminal::~TTerminal() { buffer_.SetWakeUp(nullptr); }

void TTerminal::Log(const std::string& aText) { buffer_.Log(aText); }

void TTerminal::LogTerm(const std::string& aText) { buffer_.LogTerm(aText); }

void TTerminal::LogErr(const std::string& aPrefix, const std::string& aText) {
  buffer_.Log(fmt::format("{}: {}", aPrefix, aText));
}

// Text still pending in the buffer stays queued and appears at the next ProcessPending.
void TTerminal::Clear() {
  lines_.clear();
  buffer_.ResetColumn();
  clear();
}

void TTerminal::ProcessPending() {
  // Works on a copy so that lines_ still holds what is shown and Show can compare the two.
  std::vector<std::string> copy = lines_;
  if (!buffer_.Apply(copy)) return;
  Show(copy);
}

void TTerminal::Show(const std::vector<std::string>& aLines) {
  if (aLines != lines_) {
    lines_ = aLines;
    QString text;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i > 0) text += QLatin1Char('\n');
      text += QString::fromStdString(lines_[i]);
    }
    setPlainText(text);
  }
  // Caret at the stream column of the last line.
  qsizetype caret = 0;
  if (!lines_.empty()) {
    for (std::size_t i = 0; i + 1 < lines_.size(); ++i)
      caret += QString::fromStdString(lines_[i]).size() + 1;
    const std::string& last = lines_.back();
    const auto column = std::min<std::size_t>(static_cast<std::size_t>(Column()), last.size());
    caret += QString::fromStdString(last.substr(0, column)).size();
  }
  QTextCursor cursor = textCursor();
  // The cursor is only moved when it is elsewhere or holds a selection.
  if (cursor.position() != caret || cursor.hasSelection()) {
    cursor.setPosition(static_cast<int>(caret));
    setTextCursor(cursor);
  }
  ensureCursorVisible();
}
