// The configuration as text on real configuration databases: export,
// import into an empty one and export again give the same text; a dry run
// and a refused text change nothing.
#include <functional>

#include "ConfigFixture.h"
#include "ConfigText.h"
#include "ConfigTextFormat.h"
#include "text/Scramble.h"

namespace tandor::manager::test {
namespace {

// This value is stored only in clear, in database 4. No export may contain it, and after an import
// it must come back unchanged through Unscramble.
const char* const kClearPassword = "clear-secret";

// Adds to the fixture a richer sample, export and import through the editor's transaction, and a
// snapshot of committed rows used by the "nothing changed" checks.
class ConfigTextTest : public ConfigFixture {
 protected:
  // The sample of the fixture and more: a second target in group 1 (mask
  // $80000000), passwords in clear and scrambled, texts with line breaks,
  // quotes and blanks, a record-history schema and environment values.
  void DefineRich() {
    // Three relations with two fields each give R1..R3 and F1_1..F3_2. Relation 3 and its two
    // fields are what the import test later cuts.
    DefineSample(3, 2);
    Exec(
        "INSERT INTO {DATABASES}(DBID,NAME,FILENAME,DBTYPE,ADMINPSW,COMMENT,EXTFILEPATH) VALUES "
        "(4,'tgt 2','h:/t2.fdb',0,'" +
        std::string(kClearPassword) + "','first\r\nsecond \"quoted\" ',NULL)");
    // Database 1 gets a password that is already scrambled, while database 4 keeps its clear one,
    // so both cases go through export.
    Exec("UPDATE {DATABASES} SET ADMINPSW='" + text::Scramble("pw1", 5) + "' WHERE DBID=1");
    // -2147483648 is the mask $80000000 written as a signed 32-bit value. OFFDBID 3 points the row
    // at database 3, which is why a one-schema export still lists database 3.
    Exec(
        "INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK,REPLPSW,OFFDBID,OFFPARAMS) VALUES "
        "(1,1,4,-2147483648,'replpw',3,'Dir=/x\nKey=~abc')");
    // Relation 2 gets a multi-line SYNCACTIONS, a CONDITION with blanks at both ends, and an
    // S_INSERT counter of 9 that the text must never carry.
    Exec(
        "UPDATE {RELATIONS} SET SYNCACTIONS='3;WHERE:SRC=BIG\nBIG=ID>5',CONDITION=' x ',"
        "S_INSERT=9 WHERE RELATIONID=2");
    Exec("INSERT INTO {SCHEMATA}(SCHEMAID,NAME,SCHEMATYPE,S_INSERT) VALUES (2,'history',1,4)");
    Exec("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (2,0,2,0)");
    Exec("INSERT INTO {RELATIONS}(SCHEMAID,GROUPID,RELATIONID,RELATIONNAME) VALUES (2,0,1,'H')");
    Exec(
        "INSERT INTO {FIELDS}(SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDNAME,FIELDTYPE) VALUES "
        "(2,0,1,1,'ID',1)");
    // ENVIRONMENT is not one of the markers that Tables replaces, so Env substitutes it itself.
    Env("INSERT INTO {ENVIRONMENT}(NAME,VAL) VALUES ('DEMO','/data/demo')");
    Env("INSERT INTO {ENVIRONMENT}(NAME,VAL) VALUES ('EMPTY','')");
  }
  void Env(std::string sql) {
    const std::string m = "{ENVIRONMENT}";
    // Only the first marker is replaced, and each statement given here names the table once.
    sql.replace(sql.find(m), m.size(), T("ENVIRONMENT"));
    Exec(sql);
  }

  // Runs in the model's transaction, started if needed, so the export sees the model's uncommitted
  // writes. A schema number limits the export to that schema and the databases its members use.
  std::string Export(std::optional<int32_t> schema = std::nullopt) {
    auto& tr = model_->Transaction();
    if (!tr.InTransaction()) tr.StartTransaction();
    return ExportConfigText(db_->db(), tr, GetParam().prefix, schema);
  }
  // Imports in the model's transaction and leaves the commit to the caller. With dryRun set, the
  // changes are reported but the committed rows stay as they were.
  TConfigImport Import(const std::string& text, bool dryRun) {
    return ImportConfigText(db_->db(), model_->Transaction(), GetParam().prefix, text, "cfg.txt",
                            dryRun);
  }
  // Everything the text covers and the statistics it leaves alone, as
  // other connections see it.
  std::string Everything() {
    // Every query goes through Committed, that is through another connection, so only what a
    // commit made permanent shows. S_INSERT is included so that an import touching the counters
    // would also be seen.
    return Committed(
               "SELECT DBID,NAME,FILENAME,DBTYPE,ADMINPSW,COMMENT FROM {DATABASES} ORDER "
               "BY 1") +
           Committed("SELECT SCHEMAID,NAME,SCHEMATYPE,S_INSERT FROM {SCHEMATA} ORDER BY 1") +
           Committed(
               "SELECT SCHEMAID,GROUPID,DBID,DBMASK,REPLPSW,OFFPARAMS FROM {SCHEMADB} "
               "ORDER BY 1,2,3") +
           Committed(
               "SELECT SCHEMAID,GROUPID,RELATIONID,RELATIONNAME,SYNCACTIONS,S_INSERT FROM "
               "{RELATIONS} ORDER BY 1,2,3") +
           Committed(
               "SELECT SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDNAME FROM {FIELDS} ORDER "
               "BY 1,2,3,4") +
           tandor::test::QueryRows(db_->db(),
                                   "SELECT NAME,VAL FROM " + T("ENVIRONMENT") + " ORDER BY 1");
  }
  // Ends any open model transaction, so the next Committed query or Export sees the import's
  // outcome and the next Import starts a fresh transaction.
  void CommitModel() {
    if (model_->Transaction().InTransaction()) model_->Transaction().Commit();
  }
};

TEST_P(ConfigTextTest, ExportImportIntoAnEmptyConfigurationAndExportAgainGiveTheSameText) {
  DefineRich();
  const std::string first = Export();
  // Passwords never in clear; the counters stay out.
  EXPECT_EQ(first.find(kClearPassword), std::string::npos);
  EXPECT_EQ(first.find("replpw"), std::string::npos);
  EXPECT_EQ(first.find("S_INSERT"), std::string::npos);
  // The mask is exported as the signed number, and an empty environment value as "" because an
  // empty value is never plain.
  EXPECT_NE(first.find("[SCHEMADB 1 1 4]\nDBMASK = -2147483648\n"), std::string::npos) << first;
  EXPECT_NE(first.find("COMMENT = \"first\\r\\n\"\n"), std::string::npos) << first;
  EXPECT_NE(first.find("EMPTY = \"\"\n"), std::string::npos) << first;
  // The same configuration always gives the same text.
  EXPECT_EQ(Export(), first);

  // A separate database, made into an empty configuration in the same way as the fixture's. Every
  // section of the text therefore counts as an addition.
  tandor::test::TestDatabase other(GetParam().backend);
  {
    TTandor engine;
    engine.ConfigDatabasePrefix = GetParam().prefix;
    engine.SetConfigDatabase(&other.db());
    engine.CreateConfigDatabase(false);
    engine.SetConfigDatabase(nullptr);
  }
  // This transaction is its own, because the model is bound to the fixture's database and not to
  // this one.
  TIBTransaction tr(&other.db(), {"write", "concurrency", "nowait"});
  tr.StartTransaction();
  const TConfigImport result =
      ImportConfigText(other.db(), tr, GetParam().prefix, first, "cfg.txt", false);
  tr.Commit();
  EXPECT_EQ(result.Count(TConfigChange::TKind::Remove), 0);
  EXPECT_EQ(result.Count(TConfigChange::TKind::Change), 0);
  // 4 databases, 2 schemata, 4 SCHEMADB rows (1 0 1, 1 1 2, 1 1 4, 2 0 2), 4 relations, 3×2+1 = 7
  // fields and 2 environment values give 23 additions.
  EXPECT_EQ(result.Count(TConfigChange::TKind::Add), 4 + 2 + 4 + 4 + 7 + 2);
  tr.StartTransaction();
  // A new transaction on the target must export text identical to the source's, byte for byte.
  EXPECT_EQ(ExportConfigText(other.db(), tr, GetParam().prefix), first);
  // A password stored in clear arrives scrambled; new rows count from 0.
  const std::string stored = tandor::test::QueryRows(
      other.db(), "SELECT ADMINPSW FROM " + T("DATABASES") + " WHERE DBID=4");
  EXPECT_TRUE(text::IsScrambled(stored));
  // QueryRows ends each row with "\n", and substr drops that newline before the value is
  // unscrambled.
  EXPECT_EQ(text::Unscramble(stored.substr(0, stored.size() - 1)), kClearPassword);
  // The source's counter of 9 is not in the text, so every imported relation starts at 0 and the
  // sum is "0\n".
  EXPECT_EQ(tandor::test::QueryRows(other.db(), "SELECT SUM(S_INSERT) FROM " + T("RELATIONS")),
            "0\n");
  tr.Commit();
}

// A UTF-8 configuration: padded CHAR columns, lengths in characters.
TEST_P(ConfigTextTest, AUtf8ConfigurationGivesTheSameTextAgain) {
  // A separate configuration database that uses UTF8 both as its character set and, after
  // reopening with lc_ctype, on the connection.
  tandor::test::TestDatabase utf8(GetParam().backend, 3, "UTF8");
  utf8.db().Close();
  utf8.db().SetParamValue("lc_ctype", "UTF8");
  utf8.db().Open();
  {
    TTandor engine;
    engine.ConfigDatabasePrefix = GetParam().prefix;
    engine.SetConfigDatabase(&utf8.db());
    engine.CreateConfigDatabase(false);
    engine.SetConfigDatabase(nullptr);
  }
  TIBTransaction tr(&utf8.db(), {"write", "concurrency", "nowait"});
  tr.StartTransaction();
  // Six characters of two bytes each: as long as OBJPREFIX may be.
  const std::string text = std::string(
                               "[TANDOR]\nVERSION = 2.0.05\nSCOPE = ALL\n\n[DATABASES 1]\n"
                               "NAME = Z\xC3\xBCrich\nOBJPREFIX = \xC3\xA4\xC3\xA4\xC3\xA4") +
                           "\xC3\xA4\xC3\xA4\xC3\xA4\n\n[SCHEMATA 1]\nNAME = s\n\n"
                           "[SCHEMADB 1 0 1]\nDISABLED = Y\n\n[RELATIONS 1 0 1]\n"
                           "RELATIONNAME = R\nTARGETTYPE = P\n";
  // The text leaves many columns out, and the import fills them in. The first export shows this:
  // the relation gets DISABLED = N right after TARGETTYPE, while the SCHEMADB row keeps its Y.
  ImportConfigText(utf8.db(), tr, GetParam().prefix, text, "utf8.txt", false);
  const std::string first = ExportConfigText(utf8.db(), tr, GetParam().prefix);
  EXPECT_NE(first.find("\nTARGETTYPE = P\nDISABLED = N\n"), std::string::npos) << first;
  EXPECT_NE(first.find("\nDISABLED = Y\n"), std::string::npos) << first;
  // Importing its own export must find no difference, so CHAR padding and lengths counted in
  // characters must not register as changes.
  EXPECT_TRUE(
      ImportConfigText(utf8.db(), tr, GetParam().prefix, first, "utf8.txt", false).Changes.empty());
  EXPECT_EQ(ExportConfigText(utf8.db(), tr, GetParam().prefix), first);
  // A changed row keeps its other CHAR values as they were.
  std::string changed = first;
  // 9 is the length of "NAME = s\n", and only the schema's section has that line.
  changed.replace(changed.find("NAME = s\n"), 9, "NAME = t\n");
  EXPECT_EQ(ImportConfigText(utf8.db(), tr, GetParam().prefix, changed, "utf8.txt", false).Lines(),
            std::vector<std::string>{"change SCHEMATA 1 (t): NAME"});
  EXPECT_EQ(ExportConfigText(utf8.db(), tr, GetParam().prefix), changed);
  tr.Commit();
}

// One edited text tests the dry run first, against an unchanged snapshot, then the real import,
// which must report the same lines and export back to the same text.
TEST_P(ConfigTextTest, ImportChangesAddsAndRemovesAndADryRunOnlyTellsWhat) {
  DefineRich();
  std::string text = Export();
  const auto replace = [&](const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  // Two targets swap their masks, a relation goes with its fields, a field
  // comes, a database is renamed, an environment value changes.
  replace("[SCHEMADB 1 1 2]\nDBMASK = 1\n", "[SCHEMADB 1 1 2]\nDBMASK = -2147483648\n");
  replace("[SCHEMADB 1 1 4]\nDBMASK = -2147483648\n", "[SCHEMADB 1 1 4]\nDBMASK = 1\n");
  {
    // Cut relation 3 and its fields: every section whose header begins so.
    std::string kept;
    // A header line decides, for every line up to the next header, whether it is kept. The
    // trailing blank in "[FIELDS 1 1 3 " matches only relation 3's fields and not, say, those of
    // relation 30.
    bool skip = false;
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      // Each line is taken together with its newline, so the kept text keeps its line ends.
      const std::string line = text.substr(start, end - start + 1);
      if (line[0] == '[')
        skip = line.rfind("[RELATIONS 1 1 3]", 0) == 0 || line.rfind("[FIELDS 1 1 3 ", 0) == 0;
      if (!skip) kept += line;
      start = end + 1;
    }
    text = kept;
  }
  // The new field leaves out what the dialog's defaults fill in.
  replace("[FIELDS 2 0 1 1]\n", "[FIELDS 1 1 2 3]\nFIELDNAME = NEW\n\n[FIELDS 2 0 1 1]\n");
  replace("NAME = tgt 2\n", "NAME = second target\n");
  replace("DEMO = /data/demo\n", "DEMO = /srv/demo\n");

  // A snapshot of committed rows taken before any import, for comparison after the dry run.
  const std::string before = Everything();
  const TConfigImport dry = Import(text, true);
  // Committing after the dry run shows that it left nothing behind to commit.
  CommitModel();
  EXPECT_EQ(Everything(), before);
  const std::vector<std::string> want = {
      "remove FIELDS 1 1 3 1 (F3_1)",
      "remove FIELDS 1 1 3 2 (F3_2)",
      "remove RELATIONS 1 1 3 (R3)",
      "add FIELDS 1 1 2 3 (NEW)",
      "change DATABASES 4 (second target): NAME",
      "change SCHEMADB 1 1 2: DBMASK",
      "change SCHEMADB 1 1 4: DBMASK",
      "change ENVIRONMENT DEMO: VAL",
  };
  // Both lists are sorted, so the check does not depend on the order of reporting. One addition
  // (NEW), four changes (the name, two masks, DEMO) and three removals (R3 and its two fields)
  // give the summary.
  auto lines = dry.Lines();
  std::sort(lines.begin(), lines.end());
  auto sorted = want;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(lines, sorted);
  EXPECT_EQ(dry.Summary(), "1 to add, 4 to change, 3 to remove");

  const TConfigImport done = Import(text, false);
  // The real import must report the same lines, in the same order, as the dry run.
  EXPECT_EQ(done.Lines(), dry.Lines());
  CommitModel();
  // The export shows the defaults the import filled in for the new field, FIELDTYPE 3 and OPTIONS
  // 0, so the expected text gets them before the comparison.
  replace("FIELDNAME = NEW\n", "FIELDNAME = NEW\nFIELDTYPE = 3\nOPTIONS = 0\n");
  EXPECT_EQ(Export(), text);
  // What the text does not hold is left as it was: the counters.
  EXPECT_EQ(Committed("SELECT S_INSERT FROM {RELATIONS} WHERE SCHEMAID=1 AND RELATIONID=2"), "9\n");
  // Importing the same text again changes nothing.
  EXPECT_TRUE(Import(text, false).Changes.empty());
}

TEST_P(ConfigTextTest, OneSchemaLeavesTheOthersAndTheDatabasesAlone) {
  DefineRich();
  const std::string schema1 = Export(1);
  // The scope line names the schema, and the import later holds every section to that scope.
  EXPECT_NE(schema1.find("SCOPE = SCHEMA 1\n"), std::string::npos);
  // The databases its members use, the alternate one too; no other schema.
  for (const char* s : {"[DATABASES 1]", "[DATABASES 2]", "[DATABASES 3]", "[DATABASES 4]",
                        "[SCHEMATA 1]", "[RELATIONS 1 1 1]"})
    EXPECT_NE(schema1.find(s), std::string::npos) << s;
  EXPECT_EQ(schema1.find("[SCHEMATA 2]"), std::string::npos);
  EXPECT_EQ(schema1.find("[ENVIRONMENT]"), std::string::npos);

  // Schema 1 loses its relations: schema 2 and every database stay.
  std::string text = schema1.substr(0, schema1.find("\n[RELATIONS")) + "\n";
  const TConfigImport r = Import(text, false);
  CommitModel();
  // Everything from the first "\n[RELATIONS" on was cut, which removes schema 1's 3 relations and
  // their 3×2 fields. Schema 2's relation lies outside the scope and stays.
  EXPECT_EQ(r.Count(TConfigChange::TKind::Remove), 3 + 6);
  EXPECT_EQ(Committed("SELECT COUNT(*) FROM {RELATIONS} WHERE SCHEMAID=1"), "0\n");
  EXPECT_EQ(Committed("SELECT COUNT(*) FROM {RELATIONS} WHERE SCHEMAID=2"), "1\n");
  EXPECT_EQ(Committed("SELECT COUNT(*) FROM {DATABASES}"), "4\n");

  // A row of another schema does not belong in it.
  try {
    // A section of schema 2 in a text scoped to schema 1 must be refused, not applied.
    Import(text + "\n[SCHEMATA 2]\nNAME = x\n", false);
    ADD_FAILURE();
  } catch (const EConfigText& e) {
    EXPECT_NE(std::string(e.what()).find("[SCHEMATA 2] is not of schema 1"), std::string::npos)
        << e.what();
  }
}

// A text refused for one line changes nothing at all: the rows written
// before the failure are gone again.
TEST_P(ConfigTextTest, ARefusedTextChangesNothingAndNamesItsLine) {
  DefineRich();
  const std::string base = Export();
  // The database refuses a field only when it is written, after every
  // other row: what was written before must be undone.
  CommitModel();
  // The model's open transaction is committed before the table is altered. The constraint then
  // fails only the one field named BOOM, after the importer has already written other rows.
  Exec("ALTER TABLE {FIELDS} ADD CONSTRAINT NO_BOOM CHECK (FIELDNAME<>'BOOM')");
  struct Case {
    const char* name;
    std::function<void(std::string&)> edit;
    std::string line;  // the line the message names (its last occurrence)
    const char* message;
  };
  // set edits a whole line: it looks for from between newlines, so "NAME = main" cannot match
  // inside a longer line, and only the first occurrence is changed.
  const auto set = [](const std::string& from, const std::string& to) {
    return [=](std::string& t) {
      const size_t at = t.find("\n" + from + "\n");
      ASSERT_NE(at, std::string::npos) << from;
      t.replace(at + 1, from.size(), to);
    };
  };
  // append adds a new section at the end of the text, after a blank line.
  const auto append = [](const std::string& block) {
    return [=](std::string& t) { t += "\n" + block; };
  };
  // Database 1's password as the export writes it, so a case can replace that line with a value
  // that is not scrambled.
  const std::string scrambled = "ADMINPSW = " + text::Scramble("pw1", 5);
  const Case cases[] = {
      {"syntax", set("NAME = main", "NAME main"), "NAME main", "a line of the form NAME = VALUE"},
      {"open quote", set("NAME = main", "NAME = \"main"), "NAME = \"main",
       "the closing quote is missing"},
      {"unknown column", set("NAME = main", "COLOUR = red"), "COLOUR = red",
       "unknown column \"COLOUR\""},
      {"unknown section", append("[TABLES 1]\nNAME = x\n"), "[TABLES 1]",
       "unknown section [TABLES]"},
      {"key count", append("[SCHEMADB 1 1]\nDBMASK = 4\n"), "[SCHEMADB 1 1]",
       "needs SCHEMAID GROUPID DBID"},
      {"twice", append("[SCHEMATA 1]\nNAME = again\n"), "[SCHEMATA 1]",
       "[SCHEMATA 1] is given twice"},
      {"key in the body", set("NAME = main", "SCHEMAID = 1"), "SCHEMAID = 1",
       "SCHEMAID is part of the key"},
      {"counter", set("NAME = main", "S_INSERT = 5"), "S_INSERT = 5", "statistics counter"},
      {"database type", set("DBTYPE = 1", "DBTYPE = 7"), "DBTYPE = 7",
       "DBTYPE must be 0 (database) or 1"},
      {"dialect", append("[DATABASES 9]\nNAME = x\nSQLDIALECT = 4\n"), "SQLDIALECT = 4",
       "SQLDIALECT must be 1, 2"},
      {"whole number", set("SEPARATOR = 5", "SEPARATOR = five"), "SEPARATOR = five",
       "needs a whole number"},
      {"mask of two bits", set("DBMASK = 1", "DBMASK = 3"), "DBMASK = 3", "must be one bit"},
      {"mask twice", set("DBMASK = -2147483648", "DBMASK = 1"), "[SCHEMADB 1 1 4]",
       "DBMASK is not unique in group"},
      {"source of type 1", set("DBTYPE = 0", "DBTYPE = 1"), "[SCHEMADB 1 0 1]",
       "\"Database\" type of source database is required"},
      {"target of a history schema", append("[SCHEMADB 2 1 4]\nDBMASK = 1\n"), "[SCHEMADB 2 1 4]",
       "Not available for record history"},
      {"unknown database", append("[SCHEMADB 1 1 8]\nDBMASK = 4\n"), "[SCHEMADB 1 1 8]",
       "database 8 is not in"},
      {"field without relation", append("[FIELDS 1 1 99 1]\nFIELDNAME = X\n"), "[FIELDS 1 1 99 1]",
       "relation 99 of schema 1, group 1 is not in the text"},
      {"sync actions", set("SYNCACTIONS = \"3;WHERE:SRC=BIG\\n\"", "SYNCACTIONS = \"ZZ\\n\""),
       "SYNCACTIONS = \"ZZ\\n\"", "Bad sync action line 1"},
      {"scrambled password", set(scrambled, "ADMINPSW = ~x"), "ADMINPSW = ~x",
       "not a scrambled password"},
      {"too long", set("OBJPREFIX = REPL$", "OBJPREFIX = TOOLONG$"), "OBJPREFIX = TOOLONG$",
       "longer than 6"},
      {"required", set("NAME = main", "COMMENT = no name"), "[SCHEMATA 1]",
       "[SCHEMATA 1] needs NAME"},
      {"character set", set("CHARSET = \"\"", "CHARSET = KLINGON"), "CHARSET = KLINGON",
       "not a character set"},
      {"system entry", set("DEMO = /data/demo", "_VERSION = 9"), "_VERSION = 9", "system entry"},
      {"refused by the database", append("[FIELDS 2 0 1 2]\nFIELDNAME = BOOM\nFIELDTYPE = 3\n"),
       "[FIELDS 2 0 1 2]", "NO_BOOM"},
  };
  const std::string before = Everything();
  for (const auto& c : cases) {
    std::string text = base;
    c.edit(text);
    const size_t at = text.rfind("\n" + c.line + "\n");
    ASSERT_NE(at, std::string::npos) << c.name;
    const int line = static_cast<int>(std::count(text.begin(), text.begin() + at + 1, '\n')) + 1;
    try {
      Import(text, false);
      ADD_FAILURE() << c.name;
    } catch (const EConfigText& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what;
      EXPECT_EQ(e.Line, line) << c.name << ": " << what;
      EXPECT_EQ(what.rfind("\"cfg.txt\" line " + std::to_string(line) + ": ", 0), 0u) << what;
    }
    // Commits whatever the model's transaction still holds, so any row the failed import left in
    // place would show up in Everything.
    CommitModel();
    EXPECT_EQ(Everything(), before) << c.name;
  }
}

// Runs each test once for each ConfigParam: the embedded backend without a prefix and the server
// backend with the "Cfg_" prefix.
INSTANTIATE_TEST_SUITE_P(Configs, ConfigTextTest, kConfigParams);

}  // namespace
}  // namespace tandor::manager::test
