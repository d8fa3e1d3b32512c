// The logic of the settings dialogs through a real settings file: what a
// dialog loads, what OK writes, and that a refused OK changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ActionRules.h"
#include "IniFile.h"
#include "ServerSettingsForm.h"
#include "TaskSettingsForm.h"
#include "TestBed.h"
#include "core/Tandor.h"

namespace tandor::ui {
namespace {

// Fixture for the dialog tests: each Write replaces the file on disk and reopens it as a fresh
// TIniFile, so a test can compare the file's raw bytes before and after a Save.
class SettingsFile : public ::testing::Test {
 protected:
  void Write(const std::string& text) {
    // The temporary stream closes at the end of this statement, before the TIniFile below opens
    // the file, and binary mode keeps "\r\n" line ends exactly as given.
    std::ofstream(path_, std::ios::binary) << text;
    // ini_ is replaced here, so a reference taken from ini() before a later Write no longer points
    // at a live object.
    ini_ = std::make_unique<TIniFile>(path_.string());
  }
  // Reads the whole file back in binary mode, so a refused OK that changed even a line end shows
  // up as a difference.
  std::string Bytes() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Valid only after the first Write; until then ini_ is null.
  TIniFile& ini() { return *ini_; }

  // dir_ must stay declared before path_, since members are initialized in declaration order and
  // path_ is built from dir_.
  test::TempDir dir_{"forms"};
  std::filesystem::path path_ = dir_.path() / "TANDOR.ini";
  std::unique_ptr<TIniFile> ini_;
};

// ------------------------------------------------------------ task dialog

using TaskFormTest = SettingsFile;

TEST_F(TaskFormTest, SaveAndLoadRoundTripTheSectionWithDefaultsLeftUnset) {
  // The [Tandor] section carries a Cron default and the task section an unknown key, to show what
  // Load takes in and what Save writes back.
  Write(
      "[Tandor]\nScheduler.Cron=0 * * * *\n[Tandor.Task.a]\nIndex=4\nReplType=1\nSchemaId=1\n"
      "Scheduler.Interval=5m\nSendData=0\nNowAsUTC=1\nUnknown=kept?\n");
  TTaskSettingsForm f;
  f.Load(ini(), "a");
  EXPECT_EQ(f.ReplType, 1);
  EXPECT_EQ(f.Text["SchemaId"], "1");
  EXPECT_EQ(f.Text["TimerInterval"], "5m");
  EXPECT_EQ(f.Text["Cron"], "");  // the [Tandor] default is not copied in
  EXPECT_EQ(f.Checks["SendData"], TCheck::Unchecked);
  EXPECT_EQ(f.Checks["ResendData"], TCheck::Checked);  // what the task assumes when unset
  EXPECT_EQ(f.Checks["NowAsUTC"], TCheck::Checked);
  // OnEvent is set in neither section, so it loads as Grayed, the state that stands for a key left
  // unset.
  EXPECT_EQ(f.Checks["OnEvent"], TCheck::Grayed);

  // Rename, clear the interval, gray NowAsUTC, choose options.
  f.TaskName = "  b ";
  f.Text["TimerInterval"] = "";
  f.Checks["NowAsUTC"] = TCheck::Grayed;
  f.ReplOpt = 1;
  f.RepToSource = f.ExtConflict = true;
  // The comment mixes CR/LF, a backslash, a tab and a control character, so the stored form covers
  // every escape EncodeComment makes and its replacement of other control characters by a space.
  f.Comment = "two\r\nlines with C:\\new and a\ttab\x01";
  // Saving under the old name "a" with TaskName "  b " moves the section: the name is trimmed, the
  // old section goes, and only set keys are written, so the cleared interval, the grayed NowAsUTC
  // and the unknown key are all missing from the expected key list.
  f.Save(ini(), "a");

  EXPECT_FALSE(ini().SectionExists("Tandor.Task.a"));
  const std::string s = "Tandor.Task.b";
  EXPECT_EQ(ini().ReadSection(s),
            (std::vector<std::string>{"Index", "Comment", "ReplType", "SchemaId", "ReceiveData",
                                      "SendData", "ResendData", "Disabled", "ReplOptions"}));
  EXPECT_EQ(ini().ReadString(s, "Index", ""), "4");
  // This is the value g.ReplOptions() reads back below, combining the chosen mode with the two
  // checked options.
  EXPECT_EQ(ini().ReadString(s, "ReplOptions", ""), "11");
  EXPECT_EQ(ini().ReadString(s, "Comment", ""), "two\\r\\nlines with C:\\\\new and a\\ttab ");
  // Saving a task leaves the [Tandor] defaults it did not copy in untouched.
  EXPECT_EQ(ini().ReadString("Tandor", "Scheduler.Cron", ""), "0 * * * *");

  TTaskSettingsForm g;
  g.Load(ini(), "b");
  EXPECT_EQ(g.Comment, "two\r\nlines with C:\\new and a\ttab ");
  EXPECT_EQ(g.ReplOptions(), 11);
  EXPECT_EQ(g.Checks["NowAsUTC"], TCheck::Grayed);
  EXPECT_EQ(g.Text["TimerInterval"], "");
}

// EncodeComment escapes backslash, CR, LF, tab and form feed with a backslash; a literal backslash
// is doubled, so the text backslash-n stores as "\\n" and decodes back to two characters, not to a
// line break.
TEST(CommentEscapes, DecodeUndoesEncodeAndKeepsEscapedBackslashes) {
  struct Case {
    std::string text, stored;
  } cases[] = {
      {"a\\b", "a\\\\b"},
      {"line1\r\nline2", "line1\\r\\nline2"},
      {"\\n is not a break", "\\\\n is not a break"},
      {"\f\t", "\\f\\t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeComment(c.text), c.stored) << c.text;
    EXPECT_EQ(DecodeComment(c.stored), c.text) << c.stored;
  }
  // The literal is split because "\x02b" would be read as one hex escape that takes the b with it.
  // Other control characters become a space, which DecodeComment cannot undo, so only the encode
  // direction is checked.
  EXPECT_EQ(EncodeComment(std::string("a\x02"
                                      "b")),
            "a b");
}

// Each case starts from the same bytes, with a hand comment and CRLF line ends, changes one thing
// and expects Save to throw ESettingsError naming the control and its settings key, after which
// the file must be byte-for-byte unchanged.
TEST_F(TaskFormTest, RefusedOkNamesTheProblemAndLeavesTheFileByteForByte) {
  const std::string original =
      "; hand comment\r\n[Tandor]\r\n[Tandor.Task.First]\r\nReplType=0\r\n"
      "[Tandor.Task.second]\r\nReplType=1\r\n";
  struct Case {
    const char* what;
    std::string control, value, message;
    // Cases with four initializers keep this default and test one control; the first three give a
    // fifth value and test only the name.
    std::string name = "second";
  } cases[] = {
      {"empty name", "", "", "Task name is empty", ""},
      {"blank name", "", "", "Task name is empty", "   "},
      {"existing name in other case", "", "", "Task name already exists", "FIRST"},
      {"id list with a letter", "SchemaId", "1,x", "SchemaId (SchemaId): \"1,x\""},
      {"id list with blanks only between", "TgtDBId", "1;2", "TgtDBId (TgtDBId)"},
      {"decimal duration", "TimerInterval", "1.5h", "TimerInterval (Scheduler.Interval)"},
      {"unknown unit", "MaxReplRunTime", "10x", "MaxReplRunTime (Scheduler.MaxRunTime)"},
      {"cron with warnings", "Cron", "61 * * * *", "Cron (Scheduler.Cron)"},
      {"offline dir with a string", "OfflineDir", "/data/%s", "OfflineDir (OfflineDir)"},
      {"offline dir with two numbers", "OfflineDir", "/d/%d/%d", "more than one integer"},
      {"text in a number", "DBLogMaxSize", "10k", "DBLogMaxSize (DBLog.MaxSize)"},
      {"batch of none", "BatchSize", "0",
       "BatchSize (BatchSize): \"0\" is not a whole number "
       "from 1 to 100000"},
      {"batch time beyond an hour", "BatchMilliseconds", "3600001",
       "BatchMilliseconds (BatchMilliseconds)"},
  };
  for (const auto& c : cases) {
    Write(original);
    TTaskSettingsForm f;
    f.Load(ini(), "second");
    // "FIRST" clashes with the section "First" because names are compared without regard to case,
    // and "   " counts as empty just as "" does.
    f.TaskName = c.name;
    // An empty control means the case only renames the task.
    if (!c.control.empty()) f.Text[c.control] = c.value;
    try {
      f.Save(ini(), "second");
      // ADD_FAILURE rather than FAIL, so the loop goes on and the byte check below still runs for
      // this case.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const ESettingsError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
    }
    EXPECT_EQ(Bytes(), original) << c.what;
  }
  // A rename that only changes the case is no clash.
  Write(original);
  TTaskSettingsForm f;
  f.Load(ini(), "second");
  // "Second" matches only the task's own section, which is not counted as a clash.
  f.TaskName = "Second";
  f.Save(ini(), "second");
  EXPECT_TRUE(ini().SectionExists("Tandor.Task.Second"));
}

// Each string holds one character per ReplType 0..4, and '1' means enabled; ExtConflict, for
// example, is enabled for type 0 in records mode ("10110") but not in replication-log mode
// ("00010").
TEST(TaskFormRules, FieldsFollowTheReplicationTypeAndMode) {
  // Control, then enabled for types 0..4 with "records", then with "replication log".
  struct Case {
    const char* control;
    const char* records;
    const char* logMode;
  } cases[] = {
      {"SrcDBIdButton", "11100", "11100"}, {"OnEvent", "11010", "11010"},
      {"Event", "11000", "11000"},         {"SendData", "01100", "01100"},
      {"ReplOpt", "10100", "10100"},       {"ExtConflict", "10110", "00010"},
      {"RepToSource", "11110", "01010"},   {"RepToTarget", "10100", "00000"},
      {"SchemaId", "11111", "11111"},
  };
  for (const auto& c : cases)
    for (int mode = 0; mode < 2; ++mode)
      for (int type = 0; type < 5; ++type) {
        TTaskSettingsForm f;
        f.ReplType = type;
        // ReplOpt is the mode: 0 picks the records string, 1 the replication-log string.
        f.ReplOpt = mode;
        EXPECT_EQ(f.Enabled(c.control), (mode ? c.logMode : c.records)[type] == '1')
            << c.control << " type " << type << " mode " << mode;
      }
}

// ------------------------------------------------------- settings dialog

using ServerFormTest = SettingsFile;

// The form is given the section its own keys go to, which is why ShowOnSysTray is read from
// Tandor.Server below.
TEST_F(ServerFormTest, OkWritesEveryShownKeyScramblesThePasswordAndRewritesTheEnvironment) {
  Write(
      "[Tandor]\nLog.Verbose=1\nMultiThreading=1\n[Tandor.Environment]\nOLD=1\n"
      "[Tandor.Task.t]\nReplType=0\n");
  TServerSettingsForm f("Tandor.Server");
  // LogVerbose is hidden, so Save leaves Log.Verbose as the file had it, and it still reads "1"
  // afterwards.
  f.Hidden = {"LogVerbose"};
  f.Load(ini());
  // Keys absent from the file load with defaults: dialect 3, charset NONE, instance 20 and the
  // event name shown.
  EXPECT_EQ(f.Text["SQLDialect"], "3");
  EXPECT_EQ(f.Text["CharSet"], "NONE");
  EXPECT_EQ(f.Text["InstanceId"], "20");
  EXPECT_EQ(f.Text["Event"], "REPL$REPLICATENOW");
  EXPECT_EQ(f.Checks["MultiThreading"], TCheck::Checked);
  EXPECT_EQ(f.Environment, (std::vector<std::string>{"OLD=1"}));

  f.Text["Database"] = "localhost:/db/cfg.fdb";
  f.Text["Password"] = "secret";
  f.Text["TimerInterval"] = "1h30m";
  f.Checks["ShowOnSysTray"] = TCheck::Checked;
  // Save rewrites the whole environment section: OLD=1 goes, entries with no name and empty lines
  // are dropped, and blanks around "=" are trimmed, so "B = two words" becomes "B=two words".
  f.Environment = {"A=1", "=no name", "", "B = two words"};
  f.Save(ini());

  const std::string stored = ini().ReadString("Tandor.ConfigDatabase", "Password", "");
  EXPECT_TRUE(TTandor::IsScrambled(stored)) << stored;
  // The false argument turns the stored text back into the typed password.
  EXPECT_EQ(TTandor::ScramblePassword(stored, false), "secret");
  EXPECT_EQ(ini().ReadString("Tandor.ConfigDatabase", "DatabaseName", ""), "localhost:/db/cfg.fdb");
  EXPECT_EQ(ini().ReadString("Tandor", "Scheduler.Interval", ""), "1h30m");
  EXPECT_EQ(ini().ReadString("Tandor.Server", "ShowOnSysTray", ""), "1");
  EXPECT_EQ(ini().ReadString("Tandor", "Log.Verbose", ""), "1");
  EXPECT_EQ(ini().ReadSectionValues("Tandor.Environment"),
            (std::vector<std::string>{"A=1", "B=two words"}));
  // The server dialog leaves the task sections alone.
  EXPECT_TRUE(ini().SectionExists("Tandor.Task.t"));

  // Saved again, a scrambled password stays as it is.
  TServerSettingsForm g("Tandor.Server");
  g.Load(ini());
  // A password that is already scrambled is not offered for scrambling, so saving again writes the
  // stored text unchanged rather than scrambling it twice.
  EXPECT_FALSE(g.CanScramblePassword());
  g.Save(ini());
  EXPECT_EQ(ini().ReadString("Tandor.ConfigDatabase", "Password", ""), stored);
}

TEST_F(ServerFormTest, RefusedOkLeavesTheFileByteForByte) {
  const std::string original = "[Tandor]\r\nMaxReplThreads=2\r\n";
  struct Case {
    std::string control, value, message;
  } cases[] = {
      {"SQLDialect", "2", "SQLDialect"},
      {"MaxReplThreads", "two", "MaxReplThreads (MaxReplThreads)"},
      {"InstanceId", "1e3", "InstanceId"},
      {"MaxReplRunTime", "5 minutes", "MaxReplRunTime"},
      {"Cron", "* 99 * * *", "Cron (Scheduler.Cron)"},
      {"OfflineDir", "/x/%f", "OfflineDir"},
  };
  for (const auto& c : cases) {
    Write(original);
    TServerSettingsForm f("Tandor.Server");
    f.Load(ini());
    f.Text[c.control] = c.value;
    // The inner try/catch checks the message and rethrows, so EXPECT_THROW still sees the
    // ESettingsError it expects.
    EXPECT_THROW(
        try { f.Save(ini()); } catch (const ESettingsError& e) {
          EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
          throw;
        },
        ESettingsError)
        << c.control;
    EXPECT_EQ(Bytes(), original) << c.control;
  }
}

// A name with a server prefix and an empty name get no warning; a bare path gets "localhost:" put
// in front, and the second argument decides whether multi-threading must be unchecked.
TEST(LocalDatabaseCheck, OffersLocalhostAndUnchecksMultiThreading) {
  EXPECT_FALSE(CheckLocalDatabase("server:/db/cfg.fdb", true));
  EXPECT_FALSE(CheckLocalDatabase("", true));
  const auto w = CheckLocalDatabase("/db/cfg.fdb", true);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Replacement, "localhost:/db/cfg.fdb");
  EXPECT_TRUE(w->UncheckMultiThreading);
  EXPECT_EQ(w->Message,
            "You have probably entered configuration database as Local server database. This is "
            "not compatible to multi-threading. Use \"localhost:/db/cfg.fdb\" prefix to enable "
            "it. Multi-threading checkbox has been unchecked.");
  // With multi-threading already off, the path is still flagged, but nothing needs unchecking.
  EXPECT_FALSE(CheckLocalDatabase("/db/cfg.fdb", false)->UncheckMultiThreading);
}

// ------------------------------------------------------------ window rules

TEST(ActionRules, CommandsFollowPageSelectionAndRunningTasks) {
  using P = TPage;
  // In want, the first eleven flags follow the order of the first loop below, then a space, then
  // the log, manual-log and transfer pages; "no tasks" thus enables only New.
  struct Case {
    const char* what;
    TWindowSnapshot s;
    // New Edit Delete Up Down Replicate Stop Stat ClearCache StopAll Clear; pages log, man,
    // transfer
    const char* want;
  } cases[] = {
      {"no tasks", {P::Tasks, 0, -1, 0, false, false}, "10000000000 000"},
      {"first of two, idle online", {P::Tasks, 2, 0, 0, false, false}, "11101101100 110"},
      {"last of two, running offline src", {P::Tasks, 2, 1, 1, true, true}, "11000011010 111"},
      {"other task runs", {P::Tasks, 3, 1, 2, false, true}, "11100101010 111"},
      {"sync task on the log page", {P::ReplLog, 1, 0, 4, false, false}, "00000100001 000"},
      {"online-from-target on the DB log", {P::DBLog, 1, 0, 3, false, false}, "00000101101 110"},
      {"offline target on the monitor", {P::Monitor, 2, 0, 2, false, false}, "00000101000 111"},
  };
  for (const auto& c : cases) {
    const TActionStates a = ComputeActionStates(c.s);
    std::string got;
    for (bool b : {a.NewTask, a.EditTask, a.DeleteTask, a.MoveUp, a.MoveDown, a.Replicate, a.Stop,
                   a.Stat, a.ClearCache, a.StopAll, a.Clear})
      got += b ? '1' : '0';
    got += ' ';
    for (bool b : {a.ReplLogTablePage, a.ManLogTablePage, a.TransferTablePage})
      got += b ? '1' : '0';
    EXPECT_EQ(got, c.want) << c.what;
  }
  // A default snapshot allows INI checking to be disabled; once DisableChecked is set, that
  // command is off.
  EXPECT_TRUE(ComputeActionStates({}).DisableINIChecking);
  TWindowSnapshot disabled;
  disabled.DisableChecked = true;
  EXPECT_FALSE(ComputeActionStates(disabled).DisableINIChecking);
}

}  // namespace
}  // namespace tandor::ui

namespace tandor::ui {
namespace {

TEST(AboutBox, BuildIsTheFileVersionAfterTheProductVersion) {
  EXPECT_EQ(AboutVersionText("2.0", "2.0.23.1"), "Version 2.0 (Build 23.1)");
  EXPECT_EQ(AboutVersionText("2.0", "3.1.4"), "Version 2.0 (Build 3.1.4)");
  EXPECT_EQ(AboutVersionText("2.0", "2.05"), "Version 2.0 (Build 2.05)");
}

}  // namespace
}  // namespace tandor::ui
