/*
 * Tests TIniFile, a settings-file reader and writer that matches section and key names in any case
 * but keeps the file's own spelling, comments, blank lines, line ends and byte-order mark when it
 * rewrites. Reads notice when the file on disk has changed and parse it again. Malformed files are
 * rejected with an EIniError that names the file and line but never shows values. Writes either
 * replace the file at once or wait for UpdateFile or for a TIniBatch commit. Each test works in
 * its own temporary directory, which is removed afterwards.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "IniFile.h"

namespace tandor {
namespace {

namespace fs = std::filesystem;

// Binary mode, so CR bytes and the byte-order mark reach the comparisons unchanged.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binary and truncating, so the given bytes become the whole file, exactly.
void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

class IniFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp creates the directory and fills in the X's in place. A null result ends the test
    // before dir_ is set.
    char tmpl[] = "/tmp/tandor-ini-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ / "TANDOR.ini";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }
  // Sorted names of everything in the directory. Tests use it to show that no temporary file is
  // left after a write.
  std::vector<std::string> DirEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  fs::path path_;
};

// Contains both comment styles, blank lines, blanks around '=' and a line padded with blanks. The
// rewrite test expects every one of these back byte for byte.
const char* const kSample =
    "; Tandor settings\n"
    "\n"
    "[Tandor]\n"
    "MultiThreading = 1\n"
    "  DBLog.FileName=/var/log/tandor/db.log  \n"
    "# scheduling defaults\n"
    "Scheduler.Interval=10m\n"
    "\n"
    "[Tandor.ConfigDatabase]\n"
    "DatabaseName=localhost:/data/cfg.fdb\n"
    "User=SYSDBA\n"
    "\n"
    "; the nightly task\n"
    "[Tandor.Task.Nightly]\n"
    "Index=5\n"
    "Scheduler.Cron=0 2 * * *\n";

// The list readers return names as spelled in the file and in file order. SectionExists needs the
// full name: "Tandor.Task" is not a section even though it prefixes one.
TEST_F(IniFileTest, ReadsCaseInsensitivelyAndKeepsSpelling) {
  WriteFile(path_, kSample);
  const TIniFile ini(path_.string());
  EXPECT_EQ(ini.ReadString("tandor.configdatabase", "DATABASENAME", ""), "localhost:/data/cfg.fdb");
  EXPECT_EQ(ini.ReadInteger("TANDOR", "multithreading", 0), 1);
  EXPECT_EQ(ini.ReadString("Tandor", "Missing", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("Nowhere", "User", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadSections(),
            (std::vector<std::string>{"Tandor", "Tandor.ConfigDatabase", "Tandor.Task.Nightly"}));
  EXPECT_EQ(ini.ReadSection("tandor"),
            (std::vector<std::string>{"MultiThreading", "DBLog.FileName", "Scheduler.Interval"}));
  EXPECT_EQ(ini.ReadSectionValues("Tandor.ConfigDatabase"),
            (std::vector<std::string>{"DatabaseName=localhost:/data/cfg.fdb", "User=SYSDBA"}));
  EXPECT_TRUE(ini.SectionExists("TANDOR.TASK.NIGHTLY"));
  EXPECT_FALSE(ini.SectionExists("Tandor.Task"));
  EXPECT_TRUE(ini.ValueExists("tandor.task.nightly", "scheduler.cron"));
  EXPECT_FALSE(ini.ValueExists("Tandor", "User"));
}

// Only blanks and tabs around the first '=' are cut. A later '=', quotes, ';' and trailing blanks
// stay in the value. The CR of a CRLF line does not become part of the value.
TEST_F(IniFileTest, ValuesAreVerbatimExceptBlanksAroundEquals) {
  WriteFile(path_,
            "[S]\n"
            "A =  a b ; not a comment  \n"
            "B=\"quoted\"\n"
            "C=x=y\n"
            "D=\n"
            "E\t=\tv\r\n");
  const TIniFile ini(path_.string());
  EXPECT_EQ(ini.ReadString("S", "A", ""), "a b ; not a comment  ");
  EXPECT_EQ(ini.ReadString("S", "B", ""), "\"quoted\"");
  EXPECT_EQ(ini.ReadString("S", "C", ""), "x=y");
  EXPECT_EQ(ini.ReadString("S", "D", "dflt"), "");  // present but empty is a value
  EXPECT_EQ(ini.ReadString("S", "E", ""), "v");
}

// ReadInteger accepts a sign, surrounding blanks, and hex after '$' or '0x' ($1F = 31, 0x10 = 16).
// Trailing junk, a value beyond int range, or an empty value gives the default. ReadBool reads 1,
// TRUE, yes and other nonzero numbers as true, and 0, off and False as false. Anything else gives
// the default.
TEST_F(IniFileTest, TypedReads) {
  WriteFile(path_,
            "[S]\nDec=42\nNeg= -7 \nHex1=$1F\nHex2=0x10\nBad=12abc\nHuge=99999999999\n"
            "Empty=\nT1=1\nT2=TRUE\nT3=yes\nT4=5\nF1=0\nF2=off\nF3=False\nJunk=maybe\n");
  const TIniFile ini(path_.string());
  const struct {
    const char* key;
    int asInt;  // with default -1
  } ints[] = {{"Dec", 42}, {"Neg", -7},  {"Hex1", 31},  {"Hex2", 16},
              {"Bad", -1}, {"Huge", -1}, {"Empty", -1}, {"Missing", -1}};
  for (const auto& c : ints) EXPECT_EQ(ini.ReadInteger("S", c.key, -1), c.asInt) << c.key;
  for (const char* key : {"T1", "T2", "T3", "T4"}) {
    EXPECT_TRUE(ini.ReadBool("S", key, false)) << key;
  }
  for (const char* key : {"F1", "F2", "F3"}) {
    EXPECT_FALSE(ini.ReadBool("S", key, true)) << key;
  }
  for (const char* key : {"Junk", "Empty", "Missing"}) {
    EXPECT_TRUE(ini.ReadBool("S", key, true)) << key;
    EXPECT_FALSE(ini.ReadBool("S", key, false)) << key;
  }
}

// The ...2 readers look in the task section first and use the main section only when the key is
// absent there. An empty Log.Name in B counts as present and wins over both the main section and
// the default.
TEST_F(IniFileTest, TwoLevelKeysFallBackToMainSection) {
  WriteFile(path_,
            "[Tandor]\nDBLog.FileName=main.log\nLog.Verbose=1\nDBLog.MaxSize=100\n"
            "[Tandor.Task.A]\nDBLog.FileName=a.log\nLog.Verbose=0\n"
            "[Tandor.Task.B]\nLog.Name=\n");
  const TIniFile ini(path_.string());
  EXPECT_EQ(ini.ReadString2("Tandor", "Tandor.Task.A", "DBLog.FileName", "NUL"), "a.log");
  EXPECT_EQ(ini.ReadString2("Tandor", "Tandor.Task.B", "DBLog.FileName", "NUL"), "main.log");
  EXPECT_EQ(ini.ReadString2("Tandor", "Tandor.Task.B", "ReplLog.FileName", "NUL"), "NUL");
  EXPECT_EQ(ini.ReadString2("Tandor", "Tandor.Task.B", "Log.Name", "x"), "");
  EXPECT_FALSE(ini.ReadBool2("Tandor", "Tandor.Task.A", "Log.Verbose", false));
  EXPECT_TRUE(ini.ReadBool2("Tandor", "Tandor.Task.B", "Log.Verbose", false));
  EXPECT_EQ(ini.ReadInteger2("Tandor", "Tandor.Task.A", "DBLog.MaxSize", 0), 100);
  // The main engine's own section is the main section itself.
  EXPECT_EQ(ini.ReadString2("Tandor", "Tandor", "DBLog.FileName", "NUL"), "main.log");
}

// A key found under a different case is updated in place, keeping the file's spelling, and its
// blanks around '=' are dropped. A new key goes after its section's last key, before the blank
// line. A new section is appended after a blank line.
TEST_F(IniFileTest, RewriteKeepsCommentsOrderAndUntouchedLines) {
  WriteFile(path_, kSample);
  TIniFile ini(path_.string());
  ini.WriteString("TANDOR", "scheduler.interval", "1h");            // existing key, other case
  ini.WriteString("tandor.configdatabase", "Password", "~secret");  // new key
  ini.WriteInteger("Tandor.Task.Daily", "Index", 3);                // new section
  ini.WriteBool("Tandor", "MultiThreading", false);
  EXPECT_EQ(ReadFile(path_),
            "; Tandor settings\n"
            "\n"
            "[Tandor]\n"
            "MultiThreading=0\n"
            "  DBLog.FileName=/var/log/tandor/db.log  \n"
            "# scheduling defaults\n"
            "Scheduler.Interval=1h\n"
            "\n"
            "[Tandor.ConfigDatabase]\n"
            "DatabaseName=localhost:/data/cfg.fdb\n"
            "User=SYSDBA\n"
            "Password=~secret\n"
            "\n"
            "; the nightly task\n"
            "[Tandor.Task.Nightly]\n"
            "Index=5\n"
            "Scheduler.Cron=0 2 * * *\n"
            "\n"
            "[Tandor.Task.Daily]\n"
            "Index=3\n");
  // A second object reads back what the first wrote.
  const TIniFile again(path_.string());
  EXPECT_EQ(again.ReadString("Tandor", "Scheduler.Interval", ""), "1h");
  EXPECT_EQ(again.ReadInteger("Tandor.Task.Daily", "Index", 0), 3);
}

// The mark is not part of the first line's text. An appended line takes the file's CRLF ending.
TEST_F(IniFileTest, KeepsLineEndsAndByteOrderMark) {
  WriteFile(path_, "\xEF\xBB\xBF; c\r\n[A]\r\nx=1\r\n");
  TIniFile ini(path_.string());
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"A"});
  ini.WriteString("A", "y", "2");
  EXPECT_EQ(ReadFile(path_), "\xEF\xBB\xBF; c\r\n[A]\r\nx=1\r\ny=2\r\n");
}

// Erasing a section removes its header, the comment lines directly above it, and everything up to
// the next section's leading comments. The blank line before those removed comments stays. A
// missing section or key changes nothing, and an emptied section still exists.
TEST_F(IniFileTest, EraseSectionTakesItsCommentsAndLeavesTheNext) {
  WriteFile(path_,
            "; file header\n"
            "\n"
            "[A]\n"
            "a=1\n"
            "\n"
            "; about B\n"
            "[B]\n"
            "; inside B\n"
            "b=2\n"
            "\n"
            "; about C\n"
            "[C]\n"
            "c=3\n");
  TIniFile ini(path_.string());
  ini.EraseSection("b");
  EXPECT_EQ(ReadFile(path_),
            "; file header\n"
            "\n"
            "[A]\n"
            "a=1\n"
            "\n"
            "; about C\n"
            "[C]\n"
            "c=3\n");
  ini.EraseSection("C");
  ini.EraseSection("missing");
  EXPECT_EQ(ReadFile(path_), "; file header\n\n[A]\na=1\n\n");
  ini.DeleteKey("a", "A");
  ini.DeleteKey("a", "missing");
  EXPECT_EQ(ReadFile(path_), "; file header\n\n[A]\n\n");
  EXPECT_TRUE(ini.SectionExists("A"));
  EXPECT_FALSE(ini.ValueExists("A", "a"));
}

// Lookups go through an index of line positions: every edit that moves
// lines must leave each key findable, in the same object.
TEST_F(IniFileTest, LookupsFollowLinesMovedByEdits) {
  WriteFile(path_, kSample);
  TIniFile ini(path_.string());
  // Every line below the insertion point shifts down by one, so positions cached for later
  // sections must shift too.
  ini.WriteString("Tandor", "Added", "1");  // moves every later line down
  EXPECT_EQ(ini.ReadString("tandor.task.nightly", "scheduler.cron", ""), "0 2 * * *");
  EXPECT_EQ(ini.ReadString("Tandor.ConfigDatabase", "User", ""), "SYSDBA");
  ini.EraseSection("Tandor.ConfigDatabase");  // moves them up
  EXPECT_FALSE(ini.ValueExists("Tandor.ConfigDatabase", "User"));
  EXPECT_EQ(ini.ReadInteger("Tandor.Task.Nightly", "Index", 0), 5);
  ini.DeleteKey("Tandor", "MultiThreading");
  EXPECT_EQ(ini.ReadString("Tandor", "Added", ""), "1");
  EXPECT_EQ(ini.ReadString("Tandor", "Scheduler.Interval", ""), "10m");
  // The section was erased, so this write appends a new one, and ReadSections lists it last.
  ini.WriteString("Tandor.ConfigDatabase", "User", "REPL");  // a section again, at the end
  EXPECT_EQ(ini.ReadString("Tandor.ConfigDatabase", "User", ""), "REPL");
  EXPECT_EQ(ini.ReadSections(),
            (std::vector<std::string>{"Tandor", "Tandor.Task.Nightly", "Tandor.ConfigDatabase"}));
}

// Reads never create the file. The first write creates it with no leading blank line.
TEST_F(IniFileTest, MissingFileReadsEmptyAndIsCreatedOnWrite) {
  TIniFile ini(path_.string());
  EXPECT_TRUE(ini.ReadSections().empty());
  EXPECT_EQ(ini.ReadString("Tandor", "x", "d"), "d");
  EXPECT_FALSE(fs::exists(path_));
  ini.WriteString("Tandor", "DisableAll", "1");
  EXPECT_EQ(ReadFile(path_), "[Tandor]\nDisableAll=1\n");
}

struct MalformedCase {
  const char* content;
  int line;
  const char* why;
};

class IniFileMalformed : public IniFileTest, public testing::WithParamInterface<MalformedCase> {};

// Parsing must fail in the constructor with '"<path>", line N:' and a reason. The rejected file
// must be left exactly as it was.
TEST_P(IniFileMalformed, NamesFileAndLine) {
  const MalformedCase& c = GetParam();
  WriteFile(path_, c.content);
  try {
    TIniFile ini(path_.string());
    FAIL() << "accepted: " << c.content;
  } catch (const EIniError& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find("\"" + path_.string() + "\", line " + std::to_string(c.line) + ":"),
              std::string::npos)
        << msg;
    EXPECT_NE(msg.find(c.why), std::string::npos) << msg;
  }
  EXPECT_EQ(ReadFile(path_), c.content);
}

// Duplicate sections and keys are found in any case, and the message gives the first occurrence's
// line. CRLF lines are counted the same as LF lines.
INSTANTIATE_TEST_SUITE_P(
    Files, IniFileMalformed,
    testing::Values(
        MalformedCase{"[A]\nx=1\njust text\n", 3, "expected Key=Value"},
        MalformedCase{"x=1\n[A]\n", 1, "before the first [Section]"},
        MalformedCase{"[A]\n=1\n", 2, "key name missing"},
        MalformedCase{"; ok\n[A\n", 2, "without closing ']'"},
        MalformedCase{"[ ]\n", 1, "empty section name"},
        MalformedCase{"[A]\n[B]\n[a]\n", 3, "section [A] appears a second time (first in line 1)"},
        MalformedCase{"[A]\nKey=1\n\nkey=2\n", 4,
                      "key \"Key\" appears a second time in section [A] (first in line 2)"},
        MalformedCase{"[A]\r\nx=1\r\ny\r\n", 3, "expected Key=Value"}));

// A settings file holds passwords: a mistyped line must not carry its value
// into a log, and a huge or binary line must give a short readable message.
struct SecretCase {
  std::string name;  // of the test case
  std::string content;
  int line;
  std::string named;   // what the message names ("" for nothing in particular)
  std::string hidden;  // what it must not show
};

// The content runs to megabytes: a failing case shows its name only.
void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.name; }

// The length is passed so the string keeps every byte of the literal instead of stopping at its
// zero byte.
const std::string kGarbage("\x01\x1b[31m\xff\xfe\0garbage", 16);

class IniFileSecretInError : public IniFileTest, public testing::WithParamInterface<SecretCase> {};

// Beyond file and line, the message must name the reason or key and never contain the value. It
// must stay under 300 characters plus the path length and contain only printable ASCII.
TEST_P(IniFileSecretInError, NamesLineAndKeyNeverValue) {
  const SecretCase& c = GetParam();
  WriteFile(path_, c.content);
  try {
    TIniFile ini(path_.string());
    FAIL() << "accepted line " << c.line;
  } catch (const EIniError& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find("\"" + path_.string() + "\", line " + std::to_string(c.line) + ":"),
              std::string::npos)
        << msg;
    EXPECT_NE(msg.find(c.named), std::string::npos) << msg;
    EXPECT_EQ(msg.find(c.hidden), std::string::npos) << msg;
    EXPECT_LT(msg.size(), 300u + path_.string().size());
    for (const char ch : msg) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << msg;
  }
}

// The huge cases use 10 << 20 = 10,485,760 bytes, so the message must shorten long keys, marking
// the cut with "...". Bytes outside printable ASCII in key or section names appear as \xHH
// escapes, so no raw control byte reaches the message. A key written before any section is named
// even though its value is hidden.
INSTANTIATE_TEST_SUITE_P(
    Files, IniFileSecretInError,
    testing::Values(
        SecretCase{"MissingEquals", "[Tandor.ConfigDatabase]\nUser=SYSDBA\nPassword masterkey\n", 3,
                   "expected Key=Value", "masterkey"},
        SecretCase{"DuplicateKey", "[A]\nPassword=one\npassword = masterkey\n", 3,
                   "key \"Password\" appears a second time in section [A] (first in line 2)",
                   "masterkey"},
        SecretCase{"KeyBeforeSection", "Password=masterkey\n[A]\n", 1, "key \"Password\"",
                   "masterkey"},
        SecretCase{"HugeLine", "[A]\n" + std::string(10 << 20, 'x') + "\n", 2, "expected Key=Value",
                   "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        SecretCase{"HugeDuplicateKey",
                   "[A]\n" + std::string(10 << 20, 'k') + "=v\n" + std::string(10 << 20, 'k') +
                       "=masterkey\n",
                   3, "key \"kkkkkkkkkk", "masterkey"},
        SecretCase{"HugeKeyBeforeSection", "k" + std::string(1 << 20, 'k') + "=masterkey\n", 1,
                   "kkk...", "masterkey"},
        SecretCase{"BinaryKey", "[A]\n" + kGarbage + "=\x07secret\n" + kGarbage + "=x\n", 3,
                   "key \"\\x01\\x1B[31m\\xFF\\xFE\\x00garbage\" appears", "secret"},
        SecretCase{"BinarySection", std::string("[A\x1b[2J\xff]\n[A\x1b[2J\xff]\n"), 2,
                   "section [A\\x1B[2J\\xFF] appears", "\x1b"}),
    [](const testing::TestParamInfo<SecretCase>& info) { return info.param.name; });

// Each read checks the file and parses it again when it has changed, whether it was rewritten in
// place with a new size or replaced under a new inode. A write applies its change to the current
// contents, so other writers' keys survive.
TEST_F(IniFileTest, SeesExternalEditsWithoutReload) {
  WriteFile(path_, "[Tandor.ConfigDatabase]\nUser=A\n");
  TIniFile ini(path_.string());
  EXPECT_EQ(ini.ReadString("Tandor.ConfigDatabase", "User", ""), "A");
  WriteFile(path_, "[Tandor.ConfigDatabase]\nUser=Bob\n");  // different size
  EXPECT_EQ(ini.ReadString("Tandor.ConfigDatabase", "User", ""), "Bob");
  // Another writer replacing the file (new inode) is seen too.
  {
    TIniFile other(path_.string());
    other.WriteString("Tandor.ConfigDatabase", "User", "Cid");
  }
  EXPECT_EQ(ini.ReadString("Tandor.ConfigDatabase", "User", ""), "Cid");
  // A write merges into the current file rather than an old copy.
  WriteFile(path_, "[Tandor.ConfigDatabase]\nUser=Dan\nPassword=p\n");
  ini.WriteString("Tandor", "DisableAll", "1");
  EXPECT_EQ(ReadFile(path_),
            "[Tandor.ConfigDatabase]\nUser=Dan\nPassword=p\n\n[Tandor]\nDisableAll=1\n");
}

// A file that became malformed makes reads and writes throw, and no write replaces it. Once the
// file parses again, the same object reads it.
TEST_F(IniFileTest, BrokenFileOnDiskIsReportedAndNeverOverwritten) {
  WriteFile(path_, "[A]\nx=1\n");
  TIniFile ini(path_.string());
  const std::string broken = "[A]\nx=1\nhalf typed line\n";
  WriteFile(path_, broken);
  EXPECT_THROW(ini.ReadString("A", "x", ""), EIniError);
  EXPECT_THROW(ini.WriteString("A", "y", "2"), EIniError);
  EXPECT_THROW(ini.EraseSection("A"), EIniError);
  EXPECT_EQ(ReadFile(path_), broken);
  WriteFile(path_, "[A]\nx=fixed\n");
  EXPECT_EQ(ini.ReadString("A", "x", ""), "fixed");
}

// With WriteThrough false, writes change only the object: reads see them at once, and UpdateFile
// saves them all in one rewrite.
TEST_F(IniFileTest, BufferedWritesWaitForUpdateFile) {
  WriteFile(path_, "[A]\nx=1\n");
  TIniFile ini(path_.string(), /*WriteThrough=*/false);
  ini.WriteString("A", "x", "2");
  ini.WriteString("B", "y", "3");
  EXPECT_EQ(ReadFile(path_), "[A]\nx=1\n");
  EXPECT_EQ(ini.ReadString("A", "x", ""), "2");
  ini.UpdateFile();
  EXPECT_EQ(ReadFile(path_), "[A]\nx=2\n\n[B]\ny=3\n");
  // Reload drops pending changes.
  ini.WriteString("A", "x", "9");
  // The file was already saved with x=2, so discarding the pending x=9 brings x=2 back, and the
  // next UpdateFile writes the same contents.
  ini.Reload();
  EXPECT_EQ(ini.ReadString("A", "x", ""), "2");
  ini.UpdateFile();
  EXPECT_EQ(ReadFile(path_), "[A]\nx=2\n\n[B]\ny=3\n");
}

struct BadWrite {
  const char* section;
  const char* key;
  const char* value;
  const char* why;
};

class IniFileBadWrite : public IniFileTest, public testing::WithParamInterface<BadWrite> {};

// A rejected write must name the file and the reason, and must leave both the file and its
// contents untouched.
TEST_P(IniFileBadWrite, Rejected) {
  const BadWrite& c = GetParam();
  WriteFile(path_, "[A]\nx=1\n");
  TIniFile ini(path_.string());
  try {
    ini.WriteString(c.section, c.key, c.value);
    FAIL() << "accepted";
  } catch (const EIniError& e) {
    EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(path_.string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadFile(path_), "[A]\nx=1\n");
}

// Names may not contain anything that would change the file's structure once written. A value may
// end with a blank but not start with one, because reading cuts blanks after '='.
INSTANTIATE_TEST_SUITE_P(Names, IniFileBadWrite,
                         testing::Values(BadWrite{"", "k", "v", "section name is empty"},
                                         BadWrite{" A", "k", "v", "starts or ends with a blank"},
                                         BadWrite{"A\nB", "k", "v", "line break"},
                                         BadWrite{"A", "", "v", "key name is empty"},
                                         BadWrite{"A", "a=b", "v", "contains '='"},
                                         BadWrite{"A", ";k", "v", "cannot start with ';'"},
                                         BadWrite{"A", "[k", "v", "cannot start with '['"},
                                         BadWrite{"A", "k ", "v", "starts or ends with a blank"},
                                         BadWrite{"A", "k", "two\nlines", "line break"},
                                         BadWrite{"A", "k", " lead", "starts with a blank"}));

// While a TIniBatch lives, writes stay in memory and Commit saves them in one rewrite. An
// exception that leaves the batch's scope without Commit returns the object to the file's state.
// CRLF endings survive the batch rewrite.
TEST_F(IniFileTest, BatchSavesAllWritesAtOnceOrNone) {
  WriteFile(path_, "[A]\r\nx=1\r\n");
  TIniFile ini(path_.string());
  try {
    TIniBatch batch(ini);
    ini.EraseSection("A");
    ini.WriteString("B", "y", "2");
    EXPECT_EQ(ReadFile(path_), "[A]\r\nx=1\r\n");  // nothing saved yet
    ini.WriteString("B", "z", "bad\nvalue");       // throws: the batch is dropped
    FAIL();
  } catch (const EIniError&) {
  }
  EXPECT_EQ(ReadFile(path_), "[A]\r\nx=1\r\n");
  EXPECT_EQ(ini.ReadString("A", "x", ""), "1");
  EXPECT_FALSE(ini.SectionExists("B"));

  // This batch stays alive until the test ends. The last write shows that after Commit it no
  // longer holds writes back.
  TIniBatch batch(ini);
  ini.EraseSection("A");
  ini.WriteString("B", "y", "2");
  batch.Commit();
  EXPECT_EQ(ReadFile(path_), "[B]\r\ny=2\r\n");
  // Outside a batch writes save at once again.
  ini.WriteString("B", "z", "3");
  EXPECT_EQ(ReadFile(path_), "[B]\r\ny=2\r\nz=3\r\n");
}

// The write follows the symlink and replaces the real file. The link stays, the 0640 permission
// bits carry over, and no temporary file is left behind.
TEST_F(IniFileTest, AtomicRewriteKeepsModeFollowsLinksLeavesNoTemp) {
  const fs::path real = dir_ / "real.ini";
  WriteFile(real, "[A]\nx=1\n");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_symlink(real, path_);
  struct stat before {};
  ASSERT_EQ(::stat(real.c_str(), &before), 0);

  TIniFile ini(path_.string());
  ini.WriteString("A", "x", "2");

  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(ReadFile(real), "[A]\nx=2\n");
  struct stat after {};
  ASSERT_EQ(::stat(real.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced by rename, not rewritten in place
  EXPECT_EQ(DirEntries(), (std::vector<std::string>{"TANDOR.ini", "real.ini"}));
}

// A write that fails half-way (here: the file-size limit) must leave the old
// file whole, no temporary file behind, and the object unchanged.
TEST_F(IniFileTest, FailedWriteLeavesOldFileIntact) {
  std::string original = "[A]\nx=1\n";
  WriteFile(path_, original);
  TIniFile ini(path_.string());

  // A 64-byte RLIMIT_FSIZE still allows reading the 8-byte file but makes writing a 500-byte value
  // fail. SIGXFSZ is ignored so that the write returns an error ("File too large") instead of
  // ending the process.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  try {
    ini.WriteString("A", "long", std::string(500, 'v'));
    ADD_FAILURE() << "write past the size limit succeeded";
  } catch (const EIniError& e) {
    EXPECT_NE(std::string(e.what()).find(path_.string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(ReadFile(path_), original);
  EXPECT_EQ(DirEntries(), std::vector<std::string>{"TANDOR.ini"});
  EXPECT_FALSE(ini.ValueExists("A", "long"));
  ini.WriteString("A", "y", "2");
  EXPECT_EQ(ReadFile(path_), "[A]\nx=1\ny=2\n");
}

// The parent folder does not exist, so the write fails. The message must name the path, and the
// object must not keep the failed section.
TEST_F(IniFileTest, UnwritableFolderGivesClearError) {
  TIniFile ini((dir_ / "no-such-dir" / "TANDOR.ini").string());
  try {
    ini.WriteString("A", "x", "1");
    FAIL() << "write into a missing folder succeeded";
  } catch (const EIniError& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-dir/TANDOR.ini"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(ini.SectionExists("A"));
}

}  // namespace
}  // namespace tandor
