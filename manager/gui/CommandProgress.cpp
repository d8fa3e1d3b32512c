/*
 * Builds the modal progress window of a running command and updates it each time its owner calls
 * Tick or SetLastLine. The constructor lays out the step text, a busy bar, the elapsed time, the
 * latest log line and a Stop button. Stop only sets a flag that the owner polls through
 * StopRequested. Tick shows the window only once kShowAfterMs has passed, so commands that end
 * quickly never flash a window.
 */
#include "CommandProgress.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandor::manager {

namespace {
// Milliseconds a command must run before Tick first shows the window.
constexpr qint64 kShowAfterMs = 400;
}

TCommandProgress::TCommandProgress(const QString& step, bool stoppable, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("CommandProgress");
  setAccessibleName("Command in progress");
  setWindowTitle("Tandor Manager - working");
  setWindowModality(Qt::ApplicationModal);
  auto* top = new QVBoxLayout(this);
  auto* what = new QLabel(step);
  what->setObjectName("Step");
  what->setWordWrap(true);
  top->addWidget(what);
  auto* bar = new QProgressBar;
  bar->setObjectName("Busy");
  // A range of 0..0 turns the bar into a busy indicator with no percentage.
  bar->setRange(0, 0);
  top->addWidget(bar);
  elapsed_ = new QLabel;
  elapsed_->setObjectName("Elapsed");
  top->addWidget(elapsed_);
  line_ = new QLabel;
  line_->setObjectName("LastLine");
  line_->setMinimumWidth(420);
  // Plain text, so a log line containing markup is shown literally.
  line_->setTextFormat(Qt::PlainText);
  top->addWidget(line_);
  stop_ = new QPushButton(stoppable ? "&Stop" : "Cannot be stopped");
  stop_->setObjectName("StopButton");
  stop_->setAccessibleName("Stop");
  stop_->setEnabled(stoppable);
  top->addWidget(stop_, 0, Qt::AlignRight);
  connect(stop_, &QPushButton::clicked, this, [this] {
    // Nothing is ended here; the owner must read StopRequested. Disabling the button makes a
    // second press impossible.
    stopRequested_ = true;
    stop_->setEnabled(false);
    stop_->setText("Stopping...");
  });
  // The show delay and the elapsed time are both counted from construction.
  started_.start();
}

void TCommandProgress::SetLastLine(const QString& line) {
  // The line is elided to the label's current width, so a long line ends in an ellipsis instead of
  // widening the dialog.
  line_->setText(line_->fontMetrics().elidedText(line, Qt::ElideRight, line_->width()));
}

void TCommandProgress::Tick() {
  const qint64 ms = started_.elapsed();
  // Example: 125000 ms gives "2:05". Minutes are not capped, so 3725000 ms gives "62:05".
  elapsed_->setText(QString("%1:%2").arg(ms / 60000).arg((ms / 1000) % 60, 2, 10, QChar('0')));
  if (!isVisible() && ms >= kShowAfterMs) show();
}

}  // namespace tandor::manager
