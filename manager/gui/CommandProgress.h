#pragma once
// The window of a running engine command: what it does, how long it runs,
// its latest log line, and Stop where the command can end early. Modal,
// so the editor cannot be used while the command runs; it appears only
// for commands that take a moment.
#include <QDialog>
#include <QElapsedTimer>

class QLabel;
class QPushButton;

namespace tandor::manager {

class TCommandProgress : public QDialog {
  Q_OBJECT
 public:
  TCommandProgress(const QString& step, bool stoppable, QWidget* parent);

  void SetLastLine(const QString& line);
  // Elapsed time; shows the window once the command has run for a moment.
  void Tick();
  bool StopRequested() const { return stopRequested_; }

 protected:
  void reject() override {}  // Esc and the close button do not end the command

 private:
  QElapsedTimer started_;
  QLabel* elapsed_ = nullptr;
  QLabel* line_ = nullptr;
  QPushButton* stop_ = nullptr;
  bool stopRequested_ = false;
};

}  // namespace tandor::manager
