// The server window's task list and table pages without widgets, on real
// databases (embedded and through the private server): rows for every kind
// of task, the task-list commands against the settings file, record counts,
// and sending a manual-log row back to the log.
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "DataModule.h"
#include "Lookup.h"
#include "ReplFixture.h"
#include "ServerFixture.h"
#include "TablePages.h"
#include "Task.h"
#include "TaskList.h"
#include "TaskSettingsForm.h"
#include "logging/TerminalBuffer.h"

namespace tandor::test {
namespace {

using namespace tandor::ui;

// Fixture over the replication fixture: table T (ID, NAME) in a relation of schema 1, deployed
// before each test, and a module rebuilt from the settings file on every Load.
class TaskListTest : public ReplTest {
 protected:
  void SetUp() override {
    ReplTest::SetUp();
    CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))");
    AddRelation(1, "T", {{"ID", 1}, {"NAME", 2}});
    Deploy();
  }
  void TearDown() override {
    // The module is destroyed before the base TearDown runs, so nothing of it outlives the base
    // fixture's teardown.
    module_.reset();
    ReplTest::TearDown();
  }
  TTandorDataModule2& Load(const std::string& tasks) {
    // The old module goes before the file is rewritten and a new one loads it; LoadSettings must
    // then have connected the configuration database, or the DB log is printed.
    module_.reset();
    file_.Write("[Tandor]\n" + file_.LogKeys() + ConfigSection(db_->connectionString()) + tasks);
    module_ = std::make_unique<TTandorDataModule2>(file_.ini(), TCmdLineOptions{});
    module_->LoadSettings(true, true);
    EXPECT_TRUE(module_->IBCfgDB.Connected()) << file_.DBLog();
    return *module_;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> n;
    for (const auto& t : module_->Tasks()) n.push_back(t->TaskName);
    return n;
  }
  // substr(12) drops the "Tandor.Task." prefix, and "-" marks a section with no Index key.
  // Sections come in the file's order, so this string can differ from the list order, as "a=0 b=2
  // new=1" shows.
  std::string Indexes() {
    std::string s;
    for (const std::string& sec : file_.ini().ReadSections())
      if (sec.starts_with("Tandor.Task."))
        s += sec.substr(12) + "=" + file_.ini().ReadString(sec, "Index", "-") + " ";
    return s;
  }
  void InsertRows(int from, int count) {
    std::vector<std::string> sql;
    for (int i = from; i < from + count; ++i)
      sql.push_back(fmt::format("INSERT INTO T (ID,NAME) VALUES ({},'row {}')", i, i));
    App(sql);
  }

  SettingsFile file_;
  std::unique_ptr<TTandorDataModule2> module_;
};

// One task of each kind, listed in Index order; for each one the test checks the enabled, type and
// schedule images and the id and name cells.
TEST_P(TaskListTest, RowsShowEveryKindOfTaskAndItsState) {
  Load(
      "[Tandor.Task.on]\nIndex=0\nReplType=0\nSchemaId=1\nScheduler.Cron=0 * * * *\n"
      "Scheduler.ReplOnEvent=1\n"
      "[Tandor.Task.onlog]\nIndex=1\nReplType=0\nSchemaId=1\nReplOptions=1\nDisabled=1\n"
      "[Tandor.Task.src]\nIndex=2\nReplType=1\nSchemaId=1\nScheduler.ReplOnEvent=1\n"
      "[Tandor.Task.tgt]\nIndex=3\nReplType=2\nSchemaId=1\nGroupId=1\nTgtDBId=2,3\nReplOptions=1\n"
      "[Tandor.Task.ontgt]\nIndex=4\nReplType=3\nSchemaId=1\nTgtDBId=3\nScheduler.Cron=* * * * *\n"
      "[Tandor.Task.sync]\nIndex=5\nReplType=4\nSchemaId=1\nScheduler.ReplOnEvent=1\n");
  // Cron plus event gives imgStateCronEvent, event alone imgStateEvent, cron alone imgStateCron;
  // the disabled onlog shows -1, and so does the sync task even though it is set to run on event.
  // The offline target with TgtDBId 2,3 shows the first id, 2, and its name target1.
  struct Want {
    int name, type, state;
    std::string dbId, dbName, schema, group, src, tgt;
  } want[] = {
      {imgEnabled, imgOnline, imgStateCronEvent, "1", "source", "1", "", "", ""},
      {imgDisabled, imgOnlineLog, -1, "1", "source", "1", "", "", ""},
      {imgEnabled, imgOfflineSource, imgStateEvent, "1", "source", "1", "", "", ""},
      {imgEnabled, imgOfflineTargetLog, -1, "2", "target1", "1", "1", "", "2"},
      {imgEnabled, imgOnlineTarget, imgStateCron, "3", "target2", "1", "1", "", "3"},
      {imgEnabled, imgSync, -1, "1", "source", "1", "", "", ""},
  };
  ASSERT_EQ(module_->Tasks().size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const TTaskRow r = MakeTaskRow(*module_->Tasks()[i]);
    const Want& w = want[i];
    SCOPED_TRACE(r.Cells[colName]);
    EXPECT_EQ(r.NameImage, w.name);
    EXPECT_EQ(r.TypeImage, w.type);
    EXPECT_EQ(r.StateImage, w.state);
    EXPECT_EQ(r.RunningImage, -1);
    EXPECT_EQ(r.Cells[colDBId], w.dbId);
    EXPECT_EQ(r.Cells[colDBName], w.dbName);
    EXPECT_EQ(r.Cells[colSchemaId], w.schema);
    EXPECT_EQ(r.Cells[colGroupId], w.group);
    EXPECT_EQ(r.Cells[colSrcDBId], w.src);
    EXPECT_EQ(r.Cells[colTgtDBId], w.tgt);
    EXPECT_EQ(r.Cells[colLastStarted], "");
    EXPECT_EQ(r.Cells[colLog], "");
  }

  // After a run: time, count, rate and start time; counts on request.
  InsertRows(1, 4);
  TTandorTask& on = *module_->Tasks()[0];
  // The four inserted rows wait in the log before the run; after it the log count reads 0.
  EXPECT_EQ(ReadRecordCounts(on).Log, 4);
  on.Start(true);
  // Ticks and Count are overwritten after the run so the figures are fixed: 30000 ticks show as 30
  // in the time cell, and 4 records in those 30 seconds give 8 per minute.
  on.Ticks = 30000;
  on.Count = 4;
  const TTaskRow r = MakeTaskRow(on, ReadRecordCounts(on));
  EXPECT_EQ(r.Cells[colTime], "30");
  EXPECT_EQ(r.Cells[colCount], "4");
  EXPECT_EQ(r.Cells[colRecPerMin], "8");
  // The start time depends on the clock, so only its 19-character date-and-time length is checked.
  EXPECT_EQ(r.Cells[colLastStarted].size(), 19u) << r.Cells[colLastStarted];
  EXPECT_EQ(r.Cells[colLog], "0");
  EXPECT_EQ(r.Cells[colMan], "0");
  // Reading the counts and building the row leave no connection of the task open.
  EXPECT_EQ(on.SourceRefCount(), 0);
  // Zero ticks give "0" rather than a division by zero; 1000 records over 7000 ticks are about
  // 8571 per minute, shown as "8.6e+03".
  EXPECT_EQ(RecordsPerMinute(0, 5), "0");
  EXPECT_EQ(RecordsPerMinute(7000, 1000), "8.6e+03");
}

TEST_P(TaskListTest, CommandsKeepTheListAndTheSettingsFileInStep) {
  Load(
      "[Tandor.Task.a]\nIndex=0\nReplType=0\nSchemaId=1\n"
      "[Tandor.Task.b]\nIndex=1\nReplType=4\nSchemaId=1\n");
  TTandorDataModule2& m = *module_;

  TTaskSettingsForm f;
  // Loading under an empty name gives a form for a new task.
  f.Load(m.Ini(), "");
  f.TaskName = "new";
  f.Text["SchemaId"] = "1";
  // CreateTask inserts at position 1 and returns that position; b moves to index 2 in the file,
  // and the new task's DBName is resolved from the configuration as "source".
  EXPECT_EQ(CreateTask(m, f, 1), 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "new", "b"}));
  EXPECT_EQ(Indexes(), "a=0 b=2 new=1 ");
  EXPECT_EQ(m.Tasks()[1]->DBName, "source");

  // A clash refuses and leaves list and file alone.
  f.TaskName = "B";
  // "B" clashes with "b" regardless of case.
  EXPECT_THROW(CreateTask(m, f, -1), ESettingsError);
  EXPECT_EQ(m.Tasks().size(), 3u);

  // Rename through the edit command.
  TTaskSettingsForm e;
  e.Load(m.Ini(), "new");
  e.TaskName = "renamed";
  e.ReplType = 4;
  // EditTask renames the section and updates the task object at position 1 with the new ReplType.
  EditTask(m, 1, e);
  EXPECT_EQ(m.Tasks()[1]->TaskName, "renamed");
  EXPECT_EQ(m.Tasks()[1]->ReplType, 4);
  EXPECT_FALSE(m.Ini().SectionExists("Tandor.Task.new"));

  // Moving the first task up or the last one down returns false and changes nothing; a move that
  // succeeds rewrites the Index keys of both tasks.
  EXPECT_FALSE(MoveTask(m, 0, -1));
  EXPECT_TRUE(MoveTask(m, 0, +1));
  EXPECT_EQ(Names(), (std::vector<std::string>{"renamed", "a", "b"}));
  EXPECT_EQ(Indexes(), "a=1 b=2 renamed=0 ");
  EXPECT_FALSE(MoveTask(m, 2, +1));

  // Deleting renumbers the rest, so the indexes stay 0-based and without gaps.
  EXPECT_TRUE(DeleteTask(m, 0));
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Indexes(), "a=0 b=1 ");

  // Reloaded from the file, the order is the one the user made.
  module_ = std::make_unique<TTandorDataModule2>(file_.ini(), TCmdLineOptions{});
  // A fresh module from the same file orders the tasks by the Index keys the commands wrote.
  module_->LoadSettings(true, true);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"}));
}

// The first of two changes is moved into target 1's manual log, then sent back, and after the run
// both rows reach target 1.
TEST_P(TaskListTest, ManualLogRowGoesBackToTheLogAndReachesTheTarget) {
  Load("[Tandor.Task.on]\nReplType=0\nSchemaId=1\n");
  InsertRows(1, 2);
  const std::string seq = Src("SELECT MIN(SEQID) FROM REPL$LOG");
  const int64_t seqId = std::stoll(seq);
  // Target 1 failed for the first change: it waits in the manual log.
  src_->Exec(fmt::format("EXECUTE PROCEDURE REPL$LOG_DELETE(1,{},1,2,'failed here',NULL)", seqId));
  TTandorTask& task = *module_->Tasks()[0];

  // RELATIONNAME is the first column of the manual-log page; the rows from ReadLogFields carry the
  // change's values, among them "row 1", and there are no external files.
  TTableData man = ReadTablePage(task, TTableKind::ManLog);
  ASSERT_EQ(man.Rows.size(), 1u);
  EXPECT_EQ(man.Columns[0], "RELATIONNAME");
  EXPECT_EQ(*man.Rows[0][0], "T");
  EXPECT_EQ(*man.Rows[0][man.Column("SEQID")], std::to_string(seqId));
  const TTableData fields = ReadLogFields(task, 1, seqId);
  ASSERT_FALSE(fields.Rows.empty());
  const int dataN = fields.Column("DATA_N");
  std::string values;
  for (const auto& row : fields.Rows) values += row[dataN].value_or("<null>") + ";";
  EXPECT_NE(values.find("row 1"), std::string::npos) << values;
  EXPECT_TRUE(ReadExtFiles(task, 1, seqId).Rows.empty());
  EXPECT_EQ(ReadRecordCounts(task).Man, 1);

  // After ManToLog the manual log is empty and the replication log again holds both changes.
  ManToLog(task, 1, seqId);
  EXPECT_TRUE(ReadTablePage(task, TTableKind::ManLog).Rows.empty());
  EXPECT_EQ(ReadTablePage(task, TTableKind::ReplLog).Rows.size(), 2u);
  task.Start(true);
  EXPECT_EQ(Tgt1("SELECT ID,NAME FROM T ORDER BY ID"), "1,row 1\n2,row 2\n") << file_.DBLog();
  EXPECT_EQ(ReadRecordCounts(task).Log, 0);

  // A row deleted from the log page is gone for every target.
  InsertRows(3, 1);
  const int64_t third = std::stoll(Src("SELECT MIN(SEQID) FROM REPL$LOG"));
  // Deleting the third change from the log page empties the log for every target, and none of the
  // page reads keep a connection open.
  DeleteLogRow(task, TTableKind::ReplLog, 1, third);
  EXPECT_EQ(ReadRecordCounts(task).Log, 0);
  EXPECT_EQ(task.SourceRefCount(), 0);
}

// The window's views show every logger, also those rebuilt by a reload.
TEST_P(TaskListTest, TerminalViewsStayAttachedWhenLoggersAreRebuilt) {
  Load("[Tandor.Task.on]\nReplType=0\nSchemaId=1\n");
  TTerminalBuffer dbView(1000), replView(1000);
  // Attached before LoadSettings, so the loggers it rebuilds write to these views too.
  module_->SetTerminals(&dbView, &replView);
  module_->LoadSettings(false, true);  // new loggers for the main engine and the task
  InsertRows(1, 1);
  module_->Tasks()[0]->Start(true);
  // The views are locals while the module lives until TearDown, so they are detached before they
  // are read and go out of scope.
  module_->SetTerminals(nullptr, nullptr);
  std::vector<std::string> db, repl;
  dbView.Apply(db);
  replView.Apply(repl);
  auto has = [](const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has(db, "\"on\":Source database connecting"))
      << fmt::format("{}", fmt::join(db, "|"));
  EXPECT_TRUE(has(repl, "\"on\":Executing: Replication: online:"));
  EXPECT_EQ(Tgt1("SELECT COUNT(*) FROM T"), "1\n");
}

// The "..." lookups of the task dialog read the configuration, filtered by
// the ids typed so far, and leave its connection as they found it.
TEST_P(TaskListTest, LookupsListConfigurationIdsFilteredByTheTypedIds) {
  // The lookups run on an engine given the fixture's configuration database, which is detached
  // again at the end.
  TTandor engine;
  engine.SetConfigDatabase(db());
  // Each case gives the schema and group ids typed so far; in rows, each id is followed by a colon
  // and its names joined by commas, and the unknown schema 7 yields no row.
  struct Case {
    const char* control;
    const char* schemas;
    const char* groups;
    std::string rows;  // id:names;...
    bool multi;
  } cases[] = {
      {"SchemaId", "", "", "1:s1;", true},
      {"GroupId", "1", "", "1:1,s1,2;", true},
      {"SrcDBId", "1", "", "1:source,1,s1;", false},
      {"TgtDBId", "1", "1", "2:target1,1,s1,1;3:target2,1,s1,1;", true},
      {"TgtDBId", "7", "", "", true},
  };
  for (const auto& c : cases) {
    // Every case shares the other arguments; the only variation checked is a 4 in place of the 0,
    // which makes SchemaId single-select below.
    const ui::TLookup l = ui::MakeLookup(c.control, c.schemas, c.groups, 0, "", 3);
    // No prefix marker may remain in the built SQL.
    EXPECT_EQ(l.Sql.find("/*PREFIX*/"), std::string::npos);
    EXPECT_EQ(l.MultiSelect, c.multi) << c.control;
    std::string got;
    for (const auto& r : ui::RunLookup(engine, l)) {
      got += std::to_string(r.Id) + ":";
      for (size_t i = 0; i < r.Names.size(); ++i) got += (i ? "," : "") + r.Names[i];
      got += ";";
    }
    EXPECT_EQ(got, c.rows) << c.control << " " << c.schemas;
  }
  EXPECT_FALSE(ui::MakeLookup("SchemaId", "", "", 4, "", 3).MultiSelect);
  EXPECT_EQ(ui::ReplacePrefixMarkers("FROM /*PREFIX*/SCHEMATA S", "CFG_", 3),
            "FROM " + TTandor::QuoteIdent(3, "CFG_SCHEMATA") + " S");
  // JoinIds drops repeated ids and keeps the order in which they first appear.
  EXPECT_EQ(ui::JoinIds({3, 1, 3, 2}), "3,1,2");
  engine.SetConfigDatabase(nullptr);
}

// Each test runs once per backend from AllBackends and is named by BackendTestName.
INSTANTIATE_TEST_SUITE_P(Backends, TaskListTest, ::testing::ValuesIn(AllBackends()),
                         BackendTestName);

}  // namespace
}  // namespace tandor::test
