// The schema editor's commands through the display-free layer, on real
// databases (embedded without a table prefix, through the server with
// one): the questions each asks and when, answered both ways, and what the
// engine then did to the configuration and the replicated databases.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "ConfigFixture.h"
#include "DataModule.h"
#include "EditorCommands.h"
#include "ErrorOf.h"
#include "ManagerDataModule.h"
#include "TestLogin.h"
#include "logging/TerminalSink.h"
#include "text/Scramble.h"

namespace tandor::manager::test {
namespace {

using tandor::test::QueryRows;
using tandor::test::TestDatabase;

// The log terminal of the window.
class TLines : public TTerminalSink {
 public:
  // Appends under the lock, and Take also clears under it, so each Take returns exactly the lines
  // logged since the previous one.
  void Log(const std::string& text) override {
    std::lock_guard<std::mutex> l(m_);
    text_ += text + "\n";
  }
  // Terminal lines go into the same text, so checks for "done" or "Connecting" see both channels.
  void LogTerm(const std::string& text) override { Log(text); }
  std::string Take() {
    std::lock_guard<std::mutex> l(m_);
    // Returns the collected text and leaves the buffer empty.
    return std::exchange(text_, {});
  }

 private:
  std::mutex m_;
  std::string text_;
};

// Runs once per ConfigParam (backend and table prefix) and is itself the command host. Every
// question, file dialog and environment dialog a command raises is recorded in asked_ and answered
// from answers_, file_ or envLines_, which each case scripts beforehand.
class EditorCommandsTest : public ::testing::TestWithParam<ConfigParam>, public TCommandHost {
 protected:
  // Builds a configuration database, a source and a target database, and a text-file database in a
  // temporary directory. Schema 1 gets one source and two targets, and schema 2 has the source
  // alone.
  void SetUp() override {
    const Backend b = GetParam().backend;
    cfg_ = std::make_unique<TestDatabase>(b);
    src_ = std::make_unique<TestDatabase>(b);
    tgt_ = std::make_unique<TestDatabase>(b);
    dir_ = std::make_unique<tandor::test::TempDir>("commands");
    {
      TTandor engine;
      engine.ConfigDatabasePrefix = GetParam().prefix;
      engine.SetConfigDatabase(&cfg_->db());
      engine.CreateConfigDatabase(false);
      engine.SetConfigDatabase(nullptr);
    }
    WriteIni(cfg_->connectionString());
    src_->Exec("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
    src_->Exec("INSERT INTO ITEMS VALUES (1, 'one')");
    tgt_->Exec("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
    // Databases 1 and 2 are of type 0; database 3 is of type 1, the text file that several
    // commands refuse.
    AddDatabase(1, src_->connectionString(), "source", 0);
    AddDatabase(2, tgt_->connectionString(), "target", 0);
    AddDatabase(3, (dir_->path() / "log.sql").string(), "script", 1);
    Cfg("INSERT INTO {SCHEMATA}(SCHEMAID,NAME,SCHEMATYPE) VALUES (1,'main',0)");
    // The replication login, a user of this test process: other tests on
    // the private server create and drop theirs at the same time.
    repl_ = std::make_unique<tandor::test::TestLogin>("REPL", "replpw");
    // The quoted login name plus the scrambled password, spliced into the value lists of the
    // SCHEMADB rows below.
    const std::string login = repl_->Quoted() + ",'" + text::Scramble(repl_->Password(), 2) + "'";
    // Group 0 holds the source, database 1, with mask 0.
    Cfg("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK,REPLUSER,REPLPSW) VALUES (1,0,1,0," +
        login + ")");
    // Group 1 holds the targets: database 2 with mask 1 and database 3 with mask 2, so a change
    // logged for both carries DBMASK 3.
    Cfg("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK,REPLUSER,REPLPSW) VALUES (1,1,2,1," +
        login + ")");
    Cfg("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK,REPLUSER,REPLPSW) VALUES (1,1,3,2," +
        login + ")");
    // Schema 2, 'history', is of type 1; its clean command warns about record history data rather
    // than replication records.
    Cfg("INSERT INTO {SCHEMATA}(SCHEMAID,NAME,SCHEMATYPE) VALUES (2,'history',1)");
    Cfg("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK,REPLUSER,REPLPSW) VALUES (2,0,1,0," +
        login + ")");
    StartManager();
  }
  // The commands and the model are built on the data module and its configuration connection, so
  // they are reset before it; the log sink is detached before the data module is destroyed.
  void TearDown() override {
    commands_.reset();
    model_.reset();
    if (dm_) dm_->SetTerminal(nullptr);
    dm_.reset();
  }

  // Writes the settings file the data module reads: the configuration connection, SYSDBA with a
  // scrambled password, and the parameter's object prefix. The old TIniFile is dropped before the
  // file is rewritten.
  void WriteIni(const std::string& config) {
    ini_.reset();
    const auto path = (dir_->path() / "TANDOR.ini").string();
    std::ofstream(path) << "[Tandor]\nLog.Verbose=1\n[Tandor.ConfigDatabase]\nDatabaseName="
                        << config << "\nUser=SYSDBA\nPassword="
                        << text::Scramble(tandor::test::SysdbaPassword(), 4)
                        << "\nObjPrefix=" << GetParam().prefix << "\n";
    ini_ = std::make_unique<TIniFile>(path);
  }
  // The manager as it starts: its data module, commands on this host, the
  // configuration database opened on the editor page.
  void StartManager() {
    // Each start builds a fresh data module from ini_, so WriteIni must run first whenever the
    // configuration database moves.
    dm_ = std::make_unique<TManagerDataModule>(*ini_, TCmdLineOptions{});
    dm_->SetTerminal(&log_);
    dm_->LoadSettings(false, true);
    commands_ = std::make_unique<TEditorCommands>(*dm_, *this);
    OpenDatabase();
    // Drops the start-up output, so every test sees only what its own commands log.
    log_.Take();
  }
  // The model reads through the configuration connection, so it is reset before the disconnect;
  // the next OpenDatabase builds a new one.
  void CloseDatabase() {
    model_.reset();
    dm_->DisconnectConfigDatabase();
  }

  // ------------------------------------------------ the host
  TSchemaEditorModel* Model() override { return model_.get(); }
  // Only "yes" confirms and only "ok" accepts a warning; "cancel" or "no" declines either one.
  bool Confirm(const std::string& text) override { return Answer("confirm: " + text) == "yes"; }
  bool Warn(const std::string& text) override { return Answer("warn: " + text) == "ok"; }
  // A message needs no answer, so it is recorded without taking one from answers_.
  void Inform(const std::string& text) override { asked_.push_back("inform: " + text); }
  // Records the path the command proposes ("save: " with nothing before any backup, and "open: "
  // plus the last backup file later) and hands out file_ once. An empty file_ ends the command as
  // the "no file" cases expect.
  std::string BackupFile(bool save, const std::string& proposed) override {
    asked_.push_back(std::string(save ? "save: " : "open: ") + proposed);
    return std::exchange(file_, {});
  }
  // Text files use the same scripted answer as backups, so export and import also record "save: "
  // and "open: ".
  std::string TextFile(bool save, const std::string& proposed) override {
    return BackupFile(save, proposed);
  }
  // Records the shown lines, joined with ";", under the dialog title. With no envLines_ the dialog
  // counts as cancelled; otherwise the lines are replaced once and envLines_ is emptied.
  bool EditEnvironment(const std::string& title, std::vector<std::string>& lines) override {
    std::string shown;
    for (const auto& l : lines) shown += l + ";";
    asked_.push_back("environment " + title + ": " + shown);
    if (!envLines_) return false;
    lines = *std::exchange(envLines_, std::nullopt);
    return true;
  }
  // Reconnects on each call but keeps an existing model. To switch pages, the statistics test
  // closes all sets and calls this again with the new page_.
  void OpenDatabase() override {
    dm_->ConnectConfigDatabase();
    if (!model_) {
      model_ = std::make_unique<TSchemaEditorModel>(dm_->IBCfgDB, *ini_, GetParam().prefix);
      // The model's own questions, such as "Commit changes?", map "yes" to Yes and "no" to No;
      // anything else becomes Cancel.
      model_->Ask = [this](const std::string& text, TQuestion) {
        const std::string a = Answer("ask: " + text);
        return a == "yes" ? TAnswer::Yes : a == "no" ? TAnswer::No : TAnswer::Cancel;
      };
    }
    model_->OpenPage(page_);
  }
  // Every engine step a command starts is recorded, so an empty steps_ means the engine did no
  // work. With stopOnBegin_ set, a stoppable step is asked to stop at once.
  void BeginWork(const std::string& step, bool stoppable) override {
    steps_.push_back(step);
    if (stopOnBegin_ && stoppable) dm_->Tandor.RequestStop();
  }

  // Questions are answered strictly in script order. A question beyond the script fails the test
  // and is answered "cancel", which Confirm, Warn and Ask all treat as a refusal.
  std::string Answer(const std::string& question) {
    asked_.push_back(question);
    if (answers_.empty()) {
      ADD_FAILURE() << "unexpected question: " << question;
      return "cancel";
    }
    const std::string a = answers_.front();
    answers_.pop_front();
    return a;
  }

  // ------------------------------------------------ helpers
  std::string T(const std::string& base) const {
    // The configuration table name with the parameter's prefix, quoted for SQL dialect 3.
    return TTandor::QuoteIdent(3, std::string(GetParam().prefix) + base);
  }
  // Replaces every {NAME} placeholder of the six configuration tables with its prefixed, quoted
  // name, so one SQL text serves every prefix setting.
  void Cfg(std::string sql) {
    for (const char* t :
         {"DATABASES", "SCHEMATA", "SCHEMADB", "RELATIONS", "FIELDS", "ENVIRONMENT"}) {
      const std::string m = std::string("{") + t + "}";
      for (auto at = sql.find(m); at != std::string::npos; at = sql.find(m))
        sql.replace(at, m.size(), T(t));
    }
    cfg_->Exec(sql);
  }
  // The same substitution as Cfg, for a query whose rows come back as text.
  std::string CfgRows(std::string sql) {
    for (const char* t :
         {"DATABASES", "SCHEMATA", "SCHEMADB", "RELATIONS", "FIELDS", "ENVIRONMENT"}) {
      const std::string m = std::string("{") + t + "}";
      for (auto at = sql.find(m); at != std::string::npos; at = sql.find(m))
        sql.replace(at, m.size(), T(t));
    }
    return QueryRows(cfg_->db(), sql);
  }
  void AddDatabase(int id, const std::string& file, const std::string& name, int type) {
    // The doubled braces survive fmt::format as {DATABASES}, which Cfg then replaces. OBJPREFIX
    // 'REPL$' is the prefix that Objects counts.
    Cfg(fmt::format(
        "INSERT INTO {{DATABASES}}(DBID,FILENAME,NAME,DBTYPE,ADMINUSER,ADMINPSW,SQLDIALECT,"
        "OBJPREFIX) VALUES ({},'{}','{}',{},'SYSDBA','{}',3,'REPL$')",
        id, file, name, type, tandor::test::SysdbaPassword()));
  }
  // Moves a grid to the row whose field has the value.
  void Select(TEditorSet set, const std::string& field, int value) {
    ASSERT_TRUE(model_->Set(set).Locate(field, Variant(int32_t{value}))) << field << value;
  }
  // The group grid on schema s, group g; the members' grid on database d.
  void SelectMember(int s, int g, int d = 0) {
    // Master grids are selected first, since the group grid follows the selected schema and the
    // members' grid follows the selected group. With d at 0 the members' grid is left where it is.
    Select(dsSchema, "SCHEMAID", s);
    Select(dsSchemaDB1, "GROUPID", g);
    if (d) Select(dsSchemaDB2, "DBID", d);
  }
  // Two counts as text: relations named with the REPL$ prefix, then user triggers. "0\n0\n" means
  // no replication objects, and "10\n9\n" is what a deploy of schema 1 leaves on the source.
  static std::string Objects(TestDatabase& d) {
    return QueryRows(
               d.db(),
               "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING 'REPL$'") +
           QueryRows(d.db(), "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG=0");
  }
  // Returns the recorded questions and starts a new list.
  std::vector<std::string> Asked() { return std::exchange(asked_, {}); }

  std::unique_ptr<tandor::test::TestLogin> repl_;
  std::unique_ptr<TestDatabase> cfg_, src_, tgt_;
  std::unique_ptr<tandor::test::TempDir> dir_;
  std::unique_ptr<TIniFile> ini_;
  TLines log_;
  std::unique_ptr<TManagerDataModule> dm_;
  std::unique_ptr<TSchemaEditorModel> model_;
  std::unique_ptr<TEditorCommands> commands_;
  // The page OpenDatabase opens: 1 is the editor, and the statistics test sets 2.
  int page_ = 1;
  std::deque<std::string> answers_;
  std::vector<std::string> asked_;
  std::vector<std::string> steps_;
  std::string file_;
  // Empty means the next environment dialog is cancelled.
  std::optional<std::vector<std::string>> envLines_;
  // When set, BeginWork requests a stop on each stoppable step.
  bool stopOnBegin_ = false;
};

using TCommand = bool (TEditorCommands::*)();

// Every listed command throws the same message for database 3, asks nothing, starts no engine step
// and leaves the pending edits pending.
TEST_P(EditorCommandsTest, ATextFileTargetIsRefusedBeforeAnyQuestion) {
  model_->Modified = true;  // would ask "Commit changes?" first otherwise
  const std::pair<const char*, std::function<bool(TEditorCommands&)>> cases[] = {
      {"DatabasesEnvironment", [](TEditorCommands& c) { return c.DatabasesEnvironment(); }},
      {"DatabasesDropTriggers", [](TEditorCommands& c) { return c.DatabasesDropTriggers(); }},
      {"DatabasesRestore", [](TEditorCommands& c) { return c.DatabasesRestore(); }},
      {"Group2CreateStoredProc", [](TEditorCommands& c) { return c.Group2CreateStoredProc(); }},
      {"Group2Clone", [](TEditorCommands& c) { return c.Group2CloneSourceDatabase(false); }},
      {"Group2CloneEmpty", [](TEditorCommands& c) { return c.Group2CloneSourceDatabase(true); }},
  };
  // Database 3 is selected in both the databases grid and the members' grid, because the Databases
  // commands act on the first and the Group2 commands on the second.
  Select(dsDatabases, "DBID", 3);
  SelectMember(1, 1, 3);
  for (const auto& [name, run] : cases) {
    // ErrorOf runs the command and returns the message it throws.
    EXPECT_EQ(tandor::test::ErrorOf([&] { run(*commands_); }), "Not available for text file")
        << name;
    EXPECT_TRUE(Asked().empty()) << name;
  }
  EXPECT_TRUE(steps_.empty());
  EXPECT_TRUE(model_->Modified);
}

// No, Cancel or a cancelled file dialog end a command without a message
// and without calling the engine; each question comes at its place.
TEST_P(EditorCommandsTest, NoOrCancelEndsACommandSilentlyAfterItsQuestions) {
  // schema, group and database are the rows to select; modified is the pending-edit flag before
  // the command; answers is the script, and asked is the exact list of questions expected, in
  // order.
  struct Case {
    const char* name;
    TCommand command;
    int schema, group, database;  // the rows selected (database: both grids)
    bool modified;
    std::vector<std::string> answers;
    std::vector<std::string> asked;
  };
  const std::string drop =
      "confirm: Do you want delete system objects of selected schema? All replication data will "
      "be lost.";
  const std::string clean =
      "warn: All replication records concerning to target database(s) will be deleteted!";
  // The order differs per command. A drop confirms before it offers the commit, while a target
  // clean offers the commit before its warning. A "no" to the commit goes on to the next question,
  // while "cancel" ends the command.
  const Case cases[] = {
      {"group drop, No", &TEditorCommands::GroupDropObjects, 1, 1, 2, true, {"no"}, {drop}},
      {"group drop, Yes then Cancel",
       &TEditorCommands::GroupDropObjects,
       1,
       1,
       2,
       true,
       {"yes", "cancel"},
       {drop, "ask: Commit changes?"}},
      {"target drop, No", &TEditorCommands::Group2DropObjects, 1, 1, 2, false, {"no"}, {drop}},
      {"database drop, No",
       &TEditorCommands::DatabasesDropObjects,
       1,
       1,
       2,
       true,
       {"no"},
       {"confirm: Do you want delete system objects of all defined schemas? All replication "
        "data will be lost."}},
      {"deploy, Cancel",
       &TEditorCommands::GroupCreateObjects,
       1,
       1,
       2,
       true,
       {"cancel"},
       {"ask: Commit changes?"}},
      {"discover, Cancel",
       &TEditorCommands::GroupGenerate,
       1,
       1,
       2,
       true,
       {"cancel"},
       {"ask: Commit changes?"}},
      {"target deploy, Cancel",
       &TEditorCommands::Group2CreateObjects,
       1,
       1,
       2,
       true,
       {"cancel"},
       {"ask: Commit changes?"}},
      {"users, Cancel",
       &TEditorCommands::DatabasesCreateServerObjects,
       1,
       1,
       2,
       true,
       {"cancel"},
       {"ask: Commit changes?"}},
      {"clean, Cancel", &TEditorCommands::GroupCleanData, 1, 1, 2, false, {"cancel"}, {clean}},
      {"clean history, Cancel",
       &TEditorCommands::GroupCleanData,
       2,
       0,
       0,
       false,
       {"cancel"},
       {"warn: All record history data will be deleteted!"}},
      {"clean target, commit then Cancel",
       &TEditorCommands::Group2CleanData,
       1,
       1,
       2,
       true,
       {"no", "cancel"},
       {"ask: Commit changes?", clean}},
      {"backup, no file", &TEditorCommands::DatabasesBackup, 1, 1, 2, false, {}, {"save: "}},
      {"restore, Cancel",
       &TEditorCommands::DatabasesRestore,
       1,
       1,
       2,
       false,
       {"cancel"},
       {"open: ",
        "warn: This operation overwrites database \"target\"!\r\nAll data will "
        "be lost."}},
      {"configuration backup, no file",
       &TEditorCommands::BackupDatabase,
       1,
       1,
       2,
       false,
       {},
       {"save: "}},
      {"environment, Cancel",
       &TEditorCommands::ConfigEnvironment,
       1,
       1,
       2,
       false,
       {},
       {"environment Config DB: "}},
  };
  for (const auto& c : cases) {
    SelectMember(c.schema, c.group, c.database);
    if (c.database) Select(dsDatabases, "DBID", c.database);
    model_->Modified = c.modified;
    answers_.assign(c.answers.begin(), c.answers.end());
    // Restore must get a file to reach its overwrite warning.
    if (std::string(c.name).rfind("restore", 0) == 0) file_ = "/x.gbk";
    steps_.clear();
    log_.Take();
    // Calls the member-function pointer on the commands object; every case must end with false.
    EXPECT_FALSE(((*commands_).*c.command)()) << c.name;
    EXPECT_EQ(Asked(), c.asked) << c.name;
    // Every scripted answer was used, so no expected question was skipped.
    EXPECT_TRUE(answers_.empty()) << c.name;
    // The engine was not called: no step, nothing connected.
    EXPECT_TRUE(steps_.empty() || steps_ == std::vector<std::string>{"Reading the environment of "
                                                                     "Config DB"})
        << c.name;
    // No command logged a connection. The one step allowed above is the environment reading that
    // comes before the environment dialog.
    EXPECT_EQ(log_.Take().find("Connecting"), std::string::npos) << c.name;
  }
  EXPECT_EQ(Objects(*src_), "0\n0\n");

  // The clone warning names the schema's source and the chosen target.
  SelectMember(1, 1, 2);
  model_->Modified = false;
  answers_ = {"cancel"};
  // With nothing pending, no commit is offered and the warning comes first.
  EXPECT_FALSE(commands_->Group2CloneSourceDatabase(false));
  EXPECT_EQ(Asked(), std::vector<std::string>{
                         "warn: Source database \"source\" is to be cloned to target database "
                         "\"target\".\r\nIt overwrites current target database and its data "
                         "will be lost!"});
  // The target was created empty and stays empty after the cancelled clone.
  EXPECT_EQ(QueryRows(tgt_->db(), "SELECT COUNT(*) FROM ITEMS"), "0\n");

  // The configuration database is restored only while it is closed.
  EXPECT_EQ(tandor::test::ErrorOf([&] { commands_->RestoreDatabase(); }),
            "Close the configuration database before restoring it");
  // The check for an open configuration database comes before any question or file dialog.
  EXPECT_TRUE(Asked().empty());
}

TEST_P(EditorCommandsTest, DiscoverDeployCleanAndDropWorkOnTheSelectedDatabases) {
  SelectMember(1, 1, 2);
  // Discovers the source's tables into the configuration, namely ITEMS with its two fields ID and
  // NAME, and leaves them as pending edits.
  EXPECT_TRUE(commands_->GroupGenerate());
  EXPECT_TRUE(model_->Modified);
  EXPECT_EQ(model_->Set(dsRelations).Value("RELATIONNAME").AsString(), "ITEMS");
  EXPECT_EQ(model_->Set(dsFields).RecordCount(), 2u);
  EXPECT_NE(log_.Take().find("New relation: \"ITEMS\""), std::string::npos);

  // Pending edits are offered for commit first; Yes keeps them.
  answers_ = {"yes"};
  // The "yes" commits the discovered rows before the deploy.
  EXPECT_TRUE(commands_->GroupCreateObjects());
  EXPECT_EQ(Asked(), std::vector<std::string>{"ask: Commit changes?"});
  EXPECT_FALSE(model_->Modified);
  EXPECT_EQ(Objects(*src_), "10\n9\n");
  // The target deploy asks nothing, since nothing is pending after the commit.
  EXPECT_TRUE(commands_->Group2CreateObjects());
  EXPECT_EQ(QueryRows(tgt_->db(),
                      "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME="
                      "'REPL$LOG'"),
            "1\n");
  EXPECT_TRUE(Asked().empty());

  // A change waits in the source log for both targets of the group;
  // cleaning for one takes its bit, for the group the whole change.
  src_->Exec("UPDATE ITEMS SET NAME='uno'");
  // The single update is logged once for both targets: mask 1 of database 2 combined with mask 2
  // of database 3 gives 3.
  EXPECT_EQ(QueryRows(src_->db(), "SELECT DBMASK FROM REPL$LOG"), "3\n");
  answers_ = {"ok"};
  // Cleaning for target 2 clears bit 1, so 3 becomes 2.
  EXPECT_TRUE(commands_->Group2CleanData());
  EXPECT_EQ(QueryRows(src_->db(), "SELECT DBMASK FROM REPL$LOG"), "2\n");
  answers_ = {"ok"};
  // Cleaning for the group clears the remaining bit, and the log row is gone.
  EXPECT_TRUE(commands_->GroupCleanData());
  EXPECT_EQ(QueryRows(src_->db(), "SELECT COUNT(*) FROM REPL$LOG"), "0\n");
  Asked();

  // No to "Commit changes?" discards the pending edit and goes on.
  Cfg("UPDATE {SCHEMATA} SET NAME='committed' WHERE SCHEMAID=1");
  {
    auto e = model_->SchemaEditor(false);
    e->Set("NAME", Variant("pending"));
    e->Post();
    model_->AfterDialog(dsSchema, *e);
  }
  // The "no" rolls back the pending 'pending', so the stored name stays 'committed', and the
  // command still runs.
  answers_ = {"no"};
  EXPECT_TRUE(commands_->GroupDropTriggers());
  EXPECT_EQ(CfgRows("SELECT NAME FROM {SCHEMATA} WHERE SCHEMAID=1"), "committed\n");
  EXPECT_EQ(QueryRows(src_->db(),
                      "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME "
                      "STARTING 'TG_'"),
            "6\n");  // the log's own triggers stay, the capture triggers are gone

  // The test's own connection has used the log table: it lets go of it,
  // or the drop would wait for it.
  src_->db().Close();
  src_->db().Open();
  answers_ = {"yes"};
  EXPECT_TRUE(commands_->GroupDropObjects());
  EXPECT_EQ(Objects(*src_), "0\n0\n");

  Asked();
  // The whole database: every schema it is a member of.
  Select(dsDatabases, "DBID", 1);
  // Database 1 is the source of schema 1 and the only member of schema 2.
  EXPECT_TRUE(commands_->DatabasesCreateObjects());
  EXPECT_EQ(Objects(*src_), "10\n9\n");
  EXPECT_TRUE(commands_->DatabasesUpgrade());
  EXPECT_TRUE(commands_->DatabasesDropTriggers());
  answers_ = {"yes"};
  EXPECT_TRUE(commands_->DatabasesDropObjects());
  EXPECT_EQ(Objects(*src_), "0\n0\n");
  EXPECT_EQ(Asked(), std::vector<std::string>{
                         "confirm: Do you want delete system objects of all defined schemas? All "
                         "replication data will be lost."});

  // Every engine step said it was done.
  const std::string log = log_.Take();
  EXPECT_NE(log.find("Creating the replication objects of schema 1 in its source database "
                     "\"source\": done"),
            std::string::npos)
      << log;
}

TEST_P(EditorCommandsTest, TargetProceduresAndTheFailureOfAStepNameTheDatabase) {
  // A relation of group 1 whose target type 'P' makes its target object a stored procedure named
  // ITEMS_P.
  Cfg("INSERT INTO {RELATIONS}(SCHEMAID,GROUPID,RELATIONID,RELATIONNAME,TARGETNAME,TARGETTYPE) "
      "VALUES (1,1,1,'ITEMS','ITEMS_P','P')");
  Cfg("INSERT INTO {FIELDS}(SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDNAME,FIELDTYPE,TARGETNAME) "
      "VALUES (1,1,1,1,'ID',1,'ID')");
  // The rows were inserted behind the model, so the grid is refreshed to see them.
  model_->Set(dsSchemaDB1).Refresh();
  SelectMember(1, 1, 2);
  EXPECT_TRUE(commands_->Group2CreateStoredProc());
  EXPECT_EQ(QueryRows(tgt_->db(),
                      "SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME "
                      "STARTING 'ITEMS_P'"),
            "1\n");
  log_.Take();

  // A database that cannot be reached: the message names the step and it.
  Cfg("UPDATE {DATABASES} SET FILENAME='" + (dir_->path() / "gone.fdb").string() +
      "' WHERE DBID=2");
  const std::string e = tandor::test::ErrorOf([&] { commands_->Group2CreateObjects(); });
  // rfind at position 0 checks that the message starts with the step's description and the
  // database name.
  EXPECT_EQ(e.rfind("Creating the replication objects of schema 1, group 1 in database "
                    "\"target\": ",
                    0),
            0u)
      << e;
  // The failed step logged no ": done".
  EXPECT_EQ(log_.Take().find(": done"), std::string::npos);
}

TEST_P(EditorCommandsTest, BackupRestoreAndCloneProposeTheLastFileAndReplaceTheTarget) {
  const std::string file = (dir_->path() / "source.gbk").string();
  Select(dsDatabases, "DBID", 1);
  file_ = file;
  // There is no backup yet, so the dialog proposes nothing.
  EXPECT_TRUE(commands_->DatabasesBackup());
  EXPECT_EQ(Asked(), std::vector<std::string>{"save: "});
  EXPECT_TRUE(std::filesystem::exists(file));

  // The restore proposes the file just written.
  tgt_->db().Close();  // a database in use is not replaced
  Select(dsDatabases, "DBID", 2);
  file_ = file;
  answers_ = {"ok"};
  // The restore proposes the file just written, then warns with the target's name.
  EXPECT_TRUE(commands_->DatabasesRestore());
  EXPECT_EQ(Asked(), (std::vector<std::string>{
                         "open: " + file,
                         "warn: This operation overwrites database \"target\"!\r\nAll data will "
                         "be lost."}));
  // Restored from the source's backup, the target now holds the source's only row.
  tgt_->db().Open();
  EXPECT_EQ(QueryRows(tgt_->db(), "SELECT ID, NAME FROM ITEMS"), "1,one\n");

  // Clones: with the data, then the structure alone (which takes the
  // configuration copy of the source's replication objects).
  SelectMember(1, 1, 2);
  ASSERT_TRUE(commands_->GroupCreateObjects());
  // A row only the target has; the data clone must drop it.
  tgt_->Exec("INSERT INTO ITEMS VALUES (7, 'target only')");
  // The target is closed so the clone can replace it.
  tgt_->db().Close();
  SelectMember(1, 1, 2);
  answers_ = {"ok"};
  EXPECT_TRUE(commands_->Group2CloneSourceDatabase(false));
  tgt_->db().Open();
  EXPECT_EQ(QueryRows(tgt_->db(), "SELECT ID, NAME FROM ITEMS"), "1,one\n");
  tgt_->db().Close();
  answers_ = {"ok"};
  // The structure-only clone leaves ITEMS empty.
  EXPECT_TRUE(commands_->Group2CloneSourceDatabase(true));
  tgt_->db().Open();
  EXPECT_EQ(QueryRows(tgt_->db(), "SELECT COUNT(*) FROM ITEMS"), "0\n");

  // The configuration database: backed up while open, restored while
  // closed, with the connection of the settings file.
  const std::string cfgFile = (dir_->path() / "config.gbk").string();
  file_ = cfgFile;
  EXPECT_TRUE(commands_->BackupDatabase());
  Asked();
  // Removes both group-1 members, databases 2 and 3, after the backup, so the restore must bring
  // back two rows.
  Cfg("DELETE FROM {SCHEMADB} WHERE GROUPID=1");
  CloseDatabase();
  // The test's own connection is closed too, so nothing holds the configuration database during
  // the restore.
  cfg_->db().Close();
  file_ = cfgFile;
  answers_ = {"ok"};
  EXPECT_TRUE(commands_->RestoreDatabase());
  EXPECT_EQ(Asked(), (std::vector<std::string>{
                         "open: " + cfgFile,
                         "warn: This operation overwrites configuration database!\r\nAll data "
                         "will be lost."}));
  // The restore leaves the manager disconnected.
  EXPECT_FALSE(dm_->IBCfgDB.Connected());
  cfg_->db().Open();
  EXPECT_EQ(CfgRows("SELECT COUNT(*) FROM {SCHEMADB} WHERE GROUPID=1"), "2\n");
}

// The backup's first stoppable step is asked to stop at once, so the command throws with that
// step's description and "stopped".
TEST_P(EditorCommandsTest, AStoppedBackupIsNotReportedAsDone) {
  Select(dsDatabases, "DBID", 1);
  file_ = (dir_->path() / "stopped.gbk").string();
  stopOnBegin_ = true;
  const std::string e = tandor::test::ErrorOf([&] { commands_->DatabasesBackup(); });
  EXPECT_NE(e.find("Backing up database \"source\""), std::string::npos) << e;
  EXPECT_NE(e.find("stopped"), std::string::npos) << e;
  EXPECT_EQ(log_.Take().find(": done"), std::string::npos);
  // A stopped backup is not remembered as the file to propose next.
  EXPECT_EQ(commands_->LastBackupFile(), "");
  // The next command starts without the old request.
  stopOnBegin_ = false;
  file_ = (dir_->path() / "full.gbk").string();
  EXPECT_TRUE(commands_->DatabasesBackup());
}

TEST_P(EditorCommandsTest, CreateAndUpgradeTheConfigurationDatabaseThenOpenIt) {
  // The model goes before the connection, and the new settings file names a database that does not
  // exist yet.
  CloseDatabase();
  const auto fresh = tandor::test::ConnectionString(GetParam().backend, dir_->path() / "new.fdb");
  WriteIni(fresh);
  // The commands reference the data module, so they are reset first; the data module is then
  // rebuilt to read the new settings file.
  commands_.reset();
  dm_->SetTerminal(nullptr);
  dm_.reset();
  dm_ = std::make_unique<TManagerDataModule>(*ini_, TCmdLineOptions{});
  dm_->SetTerminal(&log_);
  dm_->LoadSettings(false, true);
  commands_ = std::make_unique<TEditorCommands>(*dm_, *this);

  // Create database, then Open database: the window is open on an empty
  // configuration.
  EXPECT_TRUE(commands_->CreateDatabase());
  // Creating also opened the configuration through the host, which built the model on an empty
  // Databases set.
  ASSERT_TRUE(model_);
  EXPECT_TRUE(model_->Set(dsDatabases).Active());
  EXPECT_TRUE(model_->Set(dsDatabases).IsEmpty());
  EXPECT_EQ(dm_->NoVersionCheck, 0);

  // An old configuration: Open database refuses it, Upgrade brings it up
  // to date and opens it.
  CloseDatabase();
  {
    // A separate connection deletes the _VERSION row, which makes the configuration count as out
    // of date.
    TIBDatabase d;
    d.DatabaseName = fresh;
    d.Params = tandor::test::SysdbaParams();
    d.Open();
    TIBTransaction tr(&d, {"write"});
    tr.StartTransaction();
    TIBSQL q(&d, &tr);
    q.SetSQL("DELETE FROM " + T("ENVIRONMENT") + " WHERE NAME='_VERSION'");
    q.ExecQuery();
    tr.Commit();
    d.Close();
  }
  // Opening refuses the old configuration and stays disconnected.
  EXPECT_EQ(tandor::test::ErrorOf([&] { OpenDatabase(); }),
            "Config database is not up to date. Upgrade it.");
  EXPECT_FALSE(dm_->IBCfgDB.Connected());
  // The upgrade brings the version up to date and then opens the configuration through the host.
  EXPECT_TRUE(commands_->UpgradeDatabase());
  ASSERT_TRUE(model_);
  EXPECT_TRUE(dm_->IBCfgDB.Connected());
  EXPECT_EQ(dm_->Tandor.ConfigVersionState(), 0);
  // Upgrade is offered while open, too.
  EXPECT_TRUE(commands_->UpgradeDatabase());
  // Neither create nor upgrade asked a question, not even on an open, up-to-date configuration.
  EXPECT_TRUE(Asked().empty());
}

TEST_P(EditorCommandsTest, ClearStatisticsOfASchemaAGroupOrARelation) {
  // A second group in schema 1, so groups 1 and 2 have two relations each.
  Cfg("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,2,2,1)");
  Cfg("UPDATE {SCHEMATA} SET S_INSERT=5");
  // Each relation gets S_UPDATE 3 and S_MSEC 4, which the counters query sums to 7.
  for (int g = 1; g <= 2; ++g)
    for (int r = 1; r <= 2; ++r)
      Cfg(
          fmt::format("INSERT INTO {{RELATIONS}}(SCHEMAID,GROUPID,RELATIONID,RELATIONNAME,"
                      "S_UPDATE,S_MSEC) VALUES (1,{},{},'R{}{}',3,4)",
                      g, r, g, r));
  // Reopens on page 2, where the statistics grids are.
  page_ = 2;
  model_->CloseAll();
  OpenDatabase();
  model_->Modified = true;  // the statistics commands do not ask
  // The schema's insert counter, followed by each relation as "group.relation=sum".
  const auto counters = [&] {
    return CfgRows("SELECT S_INSERT FROM {SCHEMATA} WHERE SCHEMAID=1") +
           CfgRows(
               "SELECT GROUPID||'.'||RELATIONID||'='||(S_UPDATE+S_MSEC) FROM {RELATIONS} "
               "ORDER BY GROUPID, RELATIONID");
  };
  Select(dsStatSchemaDB1, "GROUPID", 2);
  Select(dsStatRelations, "RELATIONID", 2);
  // Only relation 2.2 is cleared: its sum drops from 7 to 0, while the other relations and
  // S_INSERT 5 stay.
  EXPECT_TRUE(commands_->StatClearRelation());
  EXPECT_EQ(counters(), "5\n1.1=7\n1.2=7\n2.1=7\n2.2=0\n");
  // The grid shows the new counters on the same row.
  EXPECT_EQ(model_->Set(dsStatRelations).Value("S_MSEC").AsInteger(), 0);
  EXPECT_EQ(model_->Set(dsStatRelations).Value("RELATIONID").AsInteger(), 2);
  Select(dsStatSchemaDB1, "GROUPID", 1);
  // Group 1 clears its own two relations, 1.1 and 1.2.
  EXPECT_TRUE(commands_->StatClearGroup());
  EXPECT_EQ(counters(), "5\n1.1=0\n1.2=0\n2.1=7\n2.2=0\n");
  // The schema clears its own counter and every relation of both its groups.
  EXPECT_TRUE(commands_->StatClearSchema());
  EXPECT_EQ(counters(), "0\n1.1=0\n1.2=0\n2.1=0\n2.2=0\n");
  EXPECT_EQ(model_->Set(dsStatSchema).Value("S_INSERT").AsInteger(), 0);
  EXPECT_TRUE(Asked().empty());
  // The pending-edit flag survives the statistics commands.
  EXPECT_TRUE(model_->Modified);
}

TEST_P(EditorCommandsTest, EnvironmentOfTheConfigurationAndOfAReplicatedDatabase) {
  Cfg("INSERT INTO {ENVIRONMENT}(NAME,VAL) VALUES ('OLD','1')");
  envLines_ = std::vector<std::string>{"NEW=2"};
  // The dialog shows OLD=1 but not the _VERSION row; the saved list replaces OLD with NEW and
  // keeps _VERSION.
  EXPECT_TRUE(commands_->ConfigEnvironment());
  EXPECT_EQ(Asked(), std::vector<std::string>{"environment Config DB: OLD=1;"});
  EXPECT_TRUE(model_->Modified);
  EXPECT_EQ(CfgRows("SELECT NAME, VAL FROM {ENVIRONMENT} ORDER BY NAME"),
            "NEW,2\n_VERSION,2.0.05\n");

  // A replicated database has its environment with its replication objects.
  model_->Modified = false;
  SelectMember(1, 1, 2);
  // The replicated database's REPL$ENVIRONMENT comes with its replication objects, so they are
  // deployed first.
  ASSERT_TRUE(commands_->GroupCreateObjects());
  Select(dsDatabases, "DBID", 1);
  envLines_ = std::vector<std::string>{"SITE=north", "ZONE=1"};
  EXPECT_TRUE(commands_->DatabasesEnvironment());
  // A database without entries shows an empty list under its title.
  EXPECT_EQ(Asked(), std::vector<std::string>{"environment DB \"source\": "});
  // Names starting with "_" are left out of the check.
  EXPECT_EQ(QueryRows(src_->db(),
                      "SELECT NAME, VAL FROM REPL$ENVIRONMENT WHERE NAME NOT "
                      "STARTING '_' ORDER BY NAME"),
            "SITE,north\nZONE,1\n");
  // Editing a replicated database's environment leaves the configuration without pending edits.
  EXPECT_FALSE(model_->Modified);
}

TEST_P(EditorCommandsTest, ExportAndImportTheConfigurationText) {
  const std::string file = (dir_->path() / "config.txt").string();
  model_->Modified = true;
  // The "yes" commits the pending edits before the export's file dialog.
  answers_ = {"yes"};
  file_ = file;
  EXPECT_TRUE(commands_->ExportConfiguration());
  EXPECT_EQ(Asked(), (std::vector<std::string>{"ask: Commit changes?", "save: "}));
  std::string text;
  {
    std::ifstream in(file);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The member of schema 1, group 1 and database 3 has a section named by those three keys.
  EXPECT_NE(text.find("[SCHEMADB 1 1 3]"), std::string::npos);

  // The same text changes nothing.
  file_ = file;
  // Importing the unchanged text only informs and returns false.
  EXPECT_FALSE(commands_->ImportConfiguration());
  EXPECT_EQ(Asked(), (std::vector<std::string>{
                         "open: " + file,
                         "inform: The configuration already is as \"" + file + "\" describes it"}));

  // Replaces the 14 characters of "NAME = history" with "NAME = archive", renaming schema 2.
  text.replace(text.find("NAME = history"), 14, "NAME = archive");
  std::ofstream(file) << text;
  file_ = file;
  // The "no" declines the import: nothing changes, yet the log lists the change that was offered.
  answers_ = {"no"};
  EXPECT_FALSE(commands_->ImportConfiguration());
  EXPECT_EQ(CfgRows("SELECT NAME FROM {SCHEMATA} WHERE SCHEMAID=2"), "history\n");
  EXPECT_NE(log_.Take().find("change SCHEMATA 2 (archive): NAME"), std::string::npos);
  Asked();

  // Yes: the rows change in the editor's transaction, to be committed.
  file_ = file;
  answers_ = {"yes"};
  // The "yes" applies the one change in the editor's transaction, and the database keeps 'history'
  // until Commit.
  EXPECT_TRUE(commands_->ImportConfiguration());
  EXPECT_EQ(Asked().back(), "confirm: Import from \"" + file +
                                "\": 0 to add, 1 to change, 0 to remove?\r\nThe changes stay "
                                "pending until you commit them.");
  EXPECT_TRUE(model_->Modified);
  EXPECT_EQ(CfgRows("SELECT NAME FROM {SCHEMATA} WHERE SCHEMAID=2"), "history\n");
  Select(dsSchema, "SCHEMAID", 2);
  // The editor's grid already shows the imported name.
  EXPECT_EQ(model_->Set(dsSchema).Value("NAME").AsString(), "archive");
  model_->Commit();
  EXPECT_EQ(CfgRows("SELECT NAME FROM {SCHEMATA} WHERE SCHEMAID=2"), "archive\n");
}

TEST_P(EditorCommandsTest, ReplicationUsersOfASchemaATargetAndADatabase) {
  // Skipped on the embedded backend.
  if (GetParam().backend == Backend::Embedded)
    GTEST_SKIP() << "users live in the private server's security database";
  // The process id keeps this user name apart from those of other test processes on the same
  // server.
  const std::string user = "CMDUSER" + std::to_string(::getpid());
  // Every member of schema 1 except the text file gets this user, with a scrambled password.
  Cfg("UPDATE {SCHEMADB} SET REPLUSER='" + user + "', REPLPSW='" + text::Scramble("pw", 3) +
      "' WHERE SCHEMAID=1 AND DBID<>3");
  // Refreshed so the model sees the rows changed behind it.
  model_->Set(dsSchema).Refresh();
  // Counts the user in the server's security table, read through the source's connection.
  const auto exists = [&] {
    return QueryRows(src_->db(),
                     "SELECT COUNT(*) FROM SEC$USERS WHERE SEC$USER_NAME='" + user + "'");
  };
  SelectMember(1, 1, 2);
  // Creates and drops at the group scope, then for target 2, then for database 2; each create
  // makes the user exist and each drop removes it.
  EXPECT_TRUE(commands_->GroupCreateServerObjects());
  EXPECT_EQ(exists(), "1\n");
  EXPECT_TRUE(commands_->GroupDropServerObjects());
  EXPECT_EQ(exists(), "0\n");
  EXPECT_TRUE(commands_->Group2CreateServerObjects());
  EXPECT_EQ(exists(), "1\n");
  EXPECT_TRUE(commands_->Group2DropServerObjects());
  EXPECT_EQ(exists(), "0\n");
  Select(dsDatabases, "DBID", 2);
  EXPECT_TRUE(commands_->DatabasesCreateServerObjects());
  EXPECT_EQ(exists(), "1\n");
  EXPECT_TRUE(commands_->DatabasesDropServerObjects());
  EXPECT_EQ(exists(), "0\n");
}

// Runs every test of the fixture once for each entry of kConfigParams.
INSTANTIATE_TEST_SUITE_P(Configs, EditorCommandsTest, kConfigParams);

}  // namespace
}  // namespace tandor::manager::test
