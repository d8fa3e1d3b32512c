#pragma once
// The schema editor's deployment and maintenance commands without their
// window: for each command the order of its checks, the questions it asks
// and when, and the engine operation it calls with the identifiers of the
// current rows of the editor's grids. The window answers the questions and
// shows its file and environment dialogs through TCommandHost; tests answer
// them directly.
//
// Every command returns true when it ran to its end and false when the
// user ended it (No to a question, Cancel to a warning, to "Commit
// changes?" or to a file dialog); nothing is shown then. Failures throw,
// naming the step and the database; the engine has logged its own
// messages before.
//
// Main thread only. The data module and the host must outlive the object.
#include <cstdint>
#include <string>
#include <vector>

namespace tandor {
class TIBDatabase;
class TTandor;
class TTandorDataModule;
}  // namespace tandor

namespace tandor::manager {

class TSchemaEditorModel;

// What the commands need of their window.
class TCommandHost {
 public:
  virtual ~TCommandHost() = default;
  // The editor's model; null while the configuration database is closed.
  virtual TSchemaEditorModel* Model() = 0;
  // A confirmation with Yes and No: true for Yes.
  virtual bool Confirm(const std::string& text) = 0;
  // A warning with OK and Cancel: true for OK.
  virtual bool Warn(const std::string& text) = 0;
  // An information with OK.
  virtual void Inform(const std::string& text) = 0;
  // The backup file dialogs ("Select database backup file", "Select
  // database backup to restore") proposing a file; empty when cancelled.
  virtual std::string BackupFile(bool save, const std::string& proposed) = 0;
  // The file dialogs of the configuration text; empty when cancelled.
  virtual std::string TextFile(bool save, const std::string& proposed) = 0;
  // The environment dialog, titled "Environment [title]", on NAME=VALUE
  // lines; true for OK, the lines then hold the edited text.
  virtual bool EditEnvironment(const std::string& title, std::vector<std::string>& lines) = 0;
  // The window's Open database (with the version check); a failure is
  // reported by the window itself, or thrown.
  virtual void OpenDatabase() = 0;
  // An engine operation starts and ends; stoppable: a stop request ends it
  // early and safely. EndWork runs also when the operation fails.
  virtual void BeginWork(const std::string& step, bool stoppable) {}
  virtual void EndWork() {}
};

class TEditorCommands {
 public:
  TEditorCommands(TTandorDataModule& module, TCommandHost& host);
  TEditorCommands(const TEditorCommands&) = delete;
  TEditorCommands& operator=(const TEditorCommands&) = delete;

  // "Config.database" menu.
  bool CreateDatabase();
  bool UpgradeDatabase();
  bool ConfigEnvironment();
  bool BackupDatabase();
  // Refused while the configuration database is open.
  bool RestoreDatabase();
  // The whole configuration as text, and back (see ConfigText.h). Import
  // shows what it would change, asks, and leaves the changes in the
  // editor's transaction for Commit.
  bool ExportConfiguration();
  bool ImportConfiguration();

  // "Database" menu: the current row of the databases grid.
  bool DatabasesEnvironment();
  bool DatabasesUpgrade();
  bool DatabasesCreateObjects();
  bool DatabasesDropObjects();
  bool DatabasesDropTriggers();
  bool DatabasesCreateServerObjects();
  bool DatabasesDropServerObjects();
  bool DatabasesBackup();
  bool DatabasesRestore();

  // "Group (S)" menu: the current row of the groups grid.
  bool GroupGenerate();
  bool GroupCreateObjects();
  bool GroupDropObjects();
  bool GroupDropTriggers();
  bool GroupCleanData();
  bool GroupCreateServerObjects();
  bool GroupDropServerObjects();

  // "Group (T)" menu: the current row of the databases-in-group grid.
  bool Group2CreateObjects();
  bool Group2DropObjects();
  bool Group2DropTriggers();
  bool Group2CleanData();
  bool Group2CreateStoredProc();
  bool Group2CreateServerObjects();
  bool Group2DropServerObjects();
  bool Group2CloneSourceDatabase(bool empty);

  // "Statistics" menu: the current rows of the statistics grids.
  bool StatClearSchema();
  bool StatClearGroup();
  bool StatClearRelation();

  // The file a restore proposes: the one the last backup wrote.
  const std::string& LastBackupFile() const { return lastBackupFile_; }

 private:
  struct TGroup {
    int32_t Schema, Group;
  };
  struct TMember {
    int32_t Schema, Group, Database;
    std::string Name;
  };
  struct TDatabase {
    int32_t Database;
    std::string Name;
  };
  TSchemaEditorModel& RequireModel();
  TGroup CurrentGroup();
  TMember CurrentMember(bool typeCheck);
  TDatabase CurrentDatabase(bool typeCheck);
  std::string SourceName();
  bool CheckCommit();
  int KeyLength() const;
  // Runs one engine step between BeginWork and EndWork; a failure names
  // the step, a stopped step reports that it did not finish.
  template <class F>
  void Work(const std::string& step, bool stoppable, F&& call);
  bool EditEnvironment(TIBDatabase& db, const std::string& prefix, const std::string& title);
  // Create and Upgrade database: the engine step without the version check,
  // then Open database with it.
  template <class F>
  bool ConfigDatabaseStep(const std::string& step, F&& call);

  TTandorDataModule& dm_;
  TTandor& engine_;
  TCommandHost& host_;
  std::string lastBackupFile_;
  std::string lastTextFile_;
};

}  // namespace tandor::manager
