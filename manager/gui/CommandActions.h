#pragma once
// The deployment and maintenance commands in the manager's window: their
// actions in the menus, context menus and tool bar, the questions and file
// dialogs they ask through, and the progress of a running command. The
// logic of every command is TEditorCommands; this class only asks and
// shows.
//
// While a command runs on the main thread the window stays painted: every
// log line and every wait of the engine handles pending events, with the
// editor blocked by the progress window, whose Stop asks the engine to
// stop where it can.
//
// The log terminal of the window receives the engine's lines through this
// object, which must therefore outlive the data module's loggers.
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <memory>

#include "CommandProgress.h"
#include "EditorCommands.h"
#include "logging/TerminalSink.h"

class QAction;
class QToolBar;
class QToolButton;

namespace tandor::manager {

class TManagerDataModule;
class TSchemaEditor;

class TCommandActions : public QObject, public TCommandHost, public TTerminalSink {
  Q_OBJECT
 public:
  // Adds the actions to the window's menus, context menus, action map and
  // its list of actions for the enabling rule.
  TCommandActions(TSchemaEditor& window, TManagerDataModule& module,
                  QMap<QString, QAction*>& actions, QList<QAction*>& actionList);
  // Adds the command buttons to the window's tool bar; the object buttons
  // join the generic prefix buttons.
  void AddToolButtons(QToolBar& bar, QList<QToolButton*>& prefixButtons);
  ~TCommandActions() override;

  TEditorCommands& Commands() { return commands_; }
  // The configuration database was opened or closed.
  void ConnectionChanged(bool open);
  // A command is running.
  bool Busy() const { return progress_ != nullptr; }
  // Asks the running command to stop, where it can.
  void RequestStop();

  // TCommandHost
  TSchemaEditorModel* Model() override;
  bool Confirm(const std::string& text) override;
  bool Warn(const std::string& text) override;
  void Inform(const std::string& text) override;
  std::string BackupFile(bool save, const std::string& proposed) override;
  std::string TextFile(bool save, const std::string& proposed) override;
  bool EditEnvironment(const std::string& title, std::vector<std::string>& lines) override;
  void OpenDatabase() override;
  void BeginWork(const std::string& step, bool stoppable) override;
  void EndWork() override;

  // TTerminalSink: into the window's log terminal.
  void Log(const std::string& text) override;
  void LogTerm(const std::string& text) override;

 private:
  QAction* Make(const char* name, const char* caption, const char* category, int tag,
                const char* hint, std::function<bool()> run);
  void Run(const std::function<bool()>& run);
  // Handles pending events while a command runs; user input only once the
  // progress window blocks the editor.
  void Pump();

  TSchemaEditor& window_;
  TManagerDataModule& dm_;
  QMap<QString, QAction*>& actions_;
  QList<QAction*>& actionList_;
  TEditorCommands commands_;
  QPointer<TCommandProgress> progress_;
  bool stoppable_ = false;
  qint64 lastPump_ = 0;
};

}  // namespace tandor::manager
