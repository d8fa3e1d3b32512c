// Capture trigger texts, compared line by line with the texts the
// replicated databases must hold.
#include <gtest/gtest.h>

#include "deployment/ReplObjectText.h"
#include "deployment/TriggerText.h"

namespace tandor {
namespace {

// Joins lines with CR LF, the last one without a line break.
std::string Text(std::initializer_list<const char*> lines) {
  // Each line gets CR LF, and the last two bytes are then cut; an empty list gives an empty
  // string.
  std::string out;
  for (const char* l : lines) out += std::string(l) + "\r\n";
  return out.substr(0, out.size() - 2);
}

TTriggerInput Orders() {
  // KeyLength 255 gives the VARCHAR(255) key variables; each field is name, field id and
  // type-class letter.
  TTriggerInput in;
  in.Prefix = "REPL$";
  in.RelationName = "ORDERS";
  in.SchemaId = 1;
  in.GroupId = 2;
  in.RelationId = 5;
  in.KeyLength = 255;
  in.KeyFields = {"A", "B"};
  // ARR has class 'N', and the texts expected below log no field rows for it.
  in.Fields = {{"X", 3, 'I'}, {"M", 4, 'M'}, {"ARR", 6, 'N'}};
  return in;
}

TEST(TriggerText, Names) {
  // The trigger name is TG_, the operation letter, the prefix, the relation name and the schema,
  // group and relation ids joined by '_'.
  EXPECT_EQ(TriggerNameText("REPL$", 'I', "CUSTOMERS", 1, 2, 5), "TG_I_REPL$CUSTOMERS_1_2_5");
  // Only the relation name is cut to 10 bytes: "ABCDEFGHIJKLMNOP" becomes "ABCDEFGHIJ".
  EXPECT_EQ(TriggerNameText("R$", 'D', "ABCDEFGHIJKLMNOP", 3, 0, 12), "TG_D_R$ABCDEFGHIJ_3_0_12");
  // Cut at 10 bytes, back to the start of a character that does not fit.
  struct Case {
    const char* text;
    const char* prefix;
  };
  // Byte counts: 11 bytes cut to 9 because a two-byte sequence would straddle byte 10; 12 bytes of
  // three-byte sequences cut to 9; 13 bytes with a four-byte sequence after 9 ASCII bytes cut to
  // 9; 2 bytes kept whole.
  for (const Case& c :
       {Case{"T\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96", "T\xD0\x96\xD0\x96\xD0\x96\xD0\x96"},
        Case{"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
             "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
        Case{"ABCDEFGHI\xF0\x9F\x98\x80", "ABCDEFGHI"}, Case{"\xC3\xA4", "\xC3\xA4"}})
    EXPECT_EQ(Utf8Prefix(c.text, 10), c.prefix) << c.text;
}

TEST(TriggerText, TypeClasses) {
  struct Case {
    const char* type;
    int scale, subType;
    char letter;
  } const cases[] = {
      {"TEXT", 0, 0, 'S'},   {"VARYING", 0, 0, 'S'},   {"CSTRING", 0, 0, 'S'}, {"SHORT", 0, 0, 'I'},
      {"LONG", 0, 0, 'I'},   {"LONG", -2, 0, 'D'},     {"SHORT", -1, 0, 'D'},  {"INT64", 0, 0, 'S'},
      {"INT64", -4, 0, 'S'}, {"DOUBLE", 0, 0, 'D'},    {"FLOAT", 0, 0, 'D'},   {"DATE", 0, 0, 'T'},
      {"TIME", 0, 0, 'T'},   {"TIMESTAMP", 0, 0, 'T'}, {"BLOB", 0, 1, 'M'},    {"BLOB", 0, 0, 'B'},
      {"BLOB", 0, 2, 'B'},   {"BOOLEAN", 0, 0, 'N'},   {"QUAD", 0, 0, 'N'},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TypeClassLetter(c.type, c.scale, c.subType), c.letter) << c.type << " " << c.scale;
}

TEST(TriggerText, KeyExpression) {
  // With 3 the names are quoted as given; with 1 a name is upper-cased without quotes, as "id"
  // becomes ID; parts are joined by VAR$SEPARATOR.
  EXPECT_EQ(KeyExpression(3, {"A", "B"}, "NEW"), "NEW.\"A\"||VAR$SEPARATOR||NEW.\"B\"");
  EXPECT_EQ(KeyExpression(1, {"id"}, "OLD"), "OLD.ID");
  // The flag list puts only the fields marked true inside the given function call.
  EXPECT_EQ(KeyExpression(3, {"A", "D"}, "NEW", {false, true}, "\"P$DOUBLE_TO_KEY\""),
            "NEW.\"A\"||VAR$SEPARATOR||\"P$DOUBLE_TO_KEY\"(NEW.\"D\")");
}

TEST(TriggerText, ReplicationUpdate) {
  // An update trigger fires AFTER UPDATE and logs only when USER differs from the replication user
  // and the relation is not disabled.
  EXPECT_EQ(
      ReplicationTriggerText(Orders(), 'U'),
      Text({"FOR \"ORDERS\"",
            "ACTIVE AFTER UPDATE POSITION 32767",
            "AS",
            "DECLARE VARIABLE VAR$SEPARATOR CHAR(1);",
            "DECLARE VARIABLE VAR$OLDPKEY VARCHAR(255);",
            "DECLARE VARIABLE VAR$NEWPKEY VARCHAR(255);",
            "DECLARE VARIABLE VAR$ID INTEGER;",
            "DECLARE VARIABLE VAR$COND INTEGER;",
            "DECLARE VARIABLE VAR$SCHEMAID INTEGER;",
            "DECLARE VARIABLE VAR$RELATIONID INTEGER;",
            "DECLARE VARIABLE VAR$GROUPID INTEGER;",
            "DECLARE VARIABLE VAR$DBMASK INTEGER;",
            "DECLARE VARIABLE VAR$RELATIONNAME VARCHAR(100);",
            "DECLARE VARIABLE VAR$OPER CHAR(1);",
            "DECLARE VARIABLE VAR$DISABLED CHAR(1);",
            "DECLARE VARIABLE VAR$REPLUSER CHAR(31);",
            "BEGIN",
            "  SELECT SCHEMAID,RELATIONID,GROUPID,DBMASK,SEPARATOR,DISABLED,RELATIONNAME,REPLUSER "
            "FROM \"REPL$CONFIG\"",
            "  WHERE SCHEMAID=1 AND GROUPID=2 AND RELATIONID=5",
            "  INTO "
            "VAR$SCHEMAID,VAR$RELATIONID,VAR$GROUPID,VAR$DBMASK,VAR$SEPARATOR,VAR$DISABLED,VAR$"
            "RELATIONNAME,VAR$REPLUSER;",
            "  IF (USER <> VAR$REPLUSER) THEN",
            "  BEGIN",
            "    VAR$OPER='U';",
            "    IF (VAR$DISABLED = 'N') THEN",
            "    BEGIN",
            "      VAR$COND = 1;",
            "      VAR$NEWPKEY=NEW.\"A\"||VAR$SEPARATOR||NEW.\"B\";",
            "      VAR$OLDPKEY=OLD.\"A\"||VAR$SEPARATOR||OLD.\"B\";",
            "      /* no RELATION.CONDITION */",
            "      IF (VAR$COND>0) THEN",
            "      BEGIN",
            "        VAR$ID = GEN_ID(\"REPL$GEN_SEQID\",1);",
            "        INSERT INTO "
            "\"REPL$LOG\"(SEQID,SCHEMAID,GROUPID,DBMASK,RELATIONID,REPLTYPE,OLDPKEY,NEWPKEY)",
            "        "
            "VALUES(:VAR$ID,:VAR$SCHEMAID,:VAR$GROUPID,:VAR$DBMASK,:VAR$RELATIONID,:VAR$OPER,:VAR$"
            "OLDPKEY,:VAR$NEWPKEY);",
            "        IF (NEW.\"X\" IS NOT NULL OR OLD.\"X\" IS NOT NULL) THEN",
            "          IF (OLD.\"X\" IS NULL) THEN",
            "            INSERT INTO \"REPL$FIELD\"(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE) VALUES "
            "(:VAR$SCHEMAID,:VAR$ID,3,'O','N');",
            "          ELSE IF (NEW.\"X\" IS NULL OR NEW.\"X\" <> OLD.\"X\") THEN",
            "            INSERT INTO \"REPL$FIELD\"(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE,DATA) "
            "VALUES (:VAR$SCHEMAID,:VAR$ID,3,'O','I',\"REPL$INTEGER_TO_BLOB\"(OLD.\"X\"));",
            "        IF (NEW.\"X\" IS NULL) THEN",
            "          INSERT INTO \"REPL$FIELD\"(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE) VALUES "
            "(:VAR$SCHEMAID,:VAR$ID,3,'N','N');",
            "        ELSE",
            "          INSERT INTO \"REPL$FIELD\"(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE,DATA) "
            "VALUES (:VAR$SCHEMAID,:VAR$ID,3,'N','I',\"REPL$INTEGER_TO_BLOB\"(NEW.\"X\"));",
            "        IF (NEW.\"M\" IS NOT NULL OR OLD.\"M\" IS NOT NULL) THEN",
            "          IF (OLD.\"M\" IS NULL) THEN",
            "            INSERT INTO \"REPL$FIELD\"(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE) VALUES "
            "(:VAR$SCHEMAID,:VAR$ID,4,'O','N');",
            "          ELSE IF (NEW.\"M\" IS NULL OR \"REPL$CMP_BLOBS\"(NEW.\"M\",OLD.\"M\")=0) "
            "THEN",
            "            INSERT INTO \"REPL$FIELD\"(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE,DATA) "
            "VALUES (:VAR$SCHEMAID,:VAR$ID,4,'O','M',(OLD.\"M\"));",
            "        IF (NEW.\"M\" IS NULL) THEN",
            "          INSERT INTO \"REPL$FIELD\"(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE) VALUES "
            "(:VAR$SCHEMAID,:VAR$ID,4,'N','N');",
            "        ELSE",
            "          INSERT INTO \"REPL$FIELD\"(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE,DATA) "
            "VALUES (:VAR$SCHEMAID,:VAR$ID,4,'N','M',(NEW.\"M\"));",
            "      END",
            "    END",
            "  END",
            "END"}));
}

// Wipe removes earlier LOG and MAN rows of the key before the delete is logged.
TEST(TriggerText, ReplicationDeleteWithWipeAndCondition) {
  TTriggerInput in = Orders();
  in.KeyFields = {"A"};
  in.Fields = {{"X", 3, 'S'}};
  in.Wipe = true;
  // The condition's leading DECLARE VARIABLE statements move into the trigger's declarations,
  // their LF turned into CR LF; the rest stays in the body with {#CXO#} read as OLD.
  in.Condition =
      "declare variable v integer;\nDECLARE\n VARIABLE w INTEGER;\n  IF ({#CXO#}.X = 0) THEN "
      "VAR$COND = 0;\n";
  // A delete fires BEFORE DELETE, sets only VAR$OLDPKEY and logs each field's old value
  // unconditionally.
  EXPECT_EQ(
      ReplicationTriggerText(in, 'D'),
      Text({"FOR \"ORDERS\"",
            "ACTIVE BEFORE DELETE POSITION 32767",
            "AS",
            "DECLARE VARIABLE VAR$SEPARATOR CHAR(1);",
            "DECLARE VARIABLE VAR$OLDPKEY VARCHAR(255);",
            "DECLARE VARIABLE VAR$NEWPKEY VARCHAR(255);",
            "DECLARE VARIABLE VAR$ID INTEGER;",
            "DECLARE VARIABLE VAR$COND INTEGER;",
            "DECLARE VARIABLE VAR$SCHEMAID INTEGER;",
            "DECLARE VARIABLE VAR$RELATIONID INTEGER;",
            "DECLARE VARIABLE VAR$GROUPID INTEGER;",
            "DECLARE VARIABLE VAR$DBMASK INTEGER;",
            "DECLARE VARIABLE VAR$RELATIONNAME VARCHAR(100);",
            "DECLARE VARIABLE VAR$OPER CHAR(1);",
            "DECLARE VARIABLE VAR$DISABLED CHAR(1);",
            "DECLARE VARIABLE VAR$REPLUSER CHAR(31);",
            "declare variable v integer;",
            "DECLARE\r\n VARIABLE w INTEGER;",
            "BEGIN",
            "  SELECT SCHEMAID,RELATIONID,GROUPID,DBMASK,SEPARATOR,DISABLED,RELATIONNAME,REPLUSER "
            "FROM \"REPL$CONFIG\"",
            "  WHERE SCHEMAID=1 AND GROUPID=2 AND RELATIONID=5",
            "  INTO "
            "VAR$SCHEMAID,VAR$RELATIONID,VAR$GROUPID,VAR$DBMASK,VAR$SEPARATOR,VAR$DISABLED,VAR$"
            "RELATIONNAME,VAR$REPLUSER;",
            "  IF (USER <> VAR$REPLUSER) THEN",
            "  BEGIN",
            "    VAR$OPER='D';",
            "    IF (VAR$DISABLED = 'N') THEN",
            "    BEGIN",
            "      VAR$COND = 1;",
            "      VAR$OLDPKEY=OLD.\"A\";",
            "      /* RELATION.CONDITION */",
            "  IF (OLD.X = 0) THEN VAR$COND = 0;",
            "      IF (VAR$COND>0) THEN",
            "      BEGIN",
            "        DELETE FROM \"REPL$LOG\"",
            "        WHERE SCHEMAID=:VAR$SCHEMAID AND GROUPID=:VAR$GROUPID AND "
            "RELATIONID=:VAR$RELATIONID AND (NEWPKEY=:VAR$OLDPKEY OR OLDPKEY=:VAR$OLDPKEY);",
            "        DELETE FROM \"REPL$MAN\"",
            "        WHERE SCHEMAID=:VAR$SCHEMAID AND GROUPID=:VAR$GROUPID AND "
            "RELATIONID=:VAR$RELATIONID AND (NEWPKEY=:VAR$OLDPKEY OR OLDPKEY=:VAR$OLDPKEY);",
            "        VAR$ID = GEN_ID(\"REPL$GEN_SEQID\",1);",
            "        INSERT INTO "
            "\"REPL$LOG\"(SEQID,SCHEMAID,GROUPID,DBMASK,RELATIONID,REPLTYPE,OLDPKEY,NEWPKEY)",
            "        "
            "VALUES(:VAR$ID,:VAR$SCHEMAID,:VAR$GROUPID,:VAR$DBMASK,:VAR$RELATIONID,:VAR$OPER,:VAR$"
            "OLDPKEY,:VAR$NEWPKEY);",
            "        IF (OLD.\"X\" IS NULL) THEN",
            "          INSERT INTO \"REPL$FIELD\"(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE) VALUES "
            "(:VAR$SCHEMAID,:VAR$ID,3,'O','N');",
            "        ELSE",
            "          INSERT INTO \"REPL$FIELD\"(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE,DATA) "
            "VALUES (:VAR$SCHEMAID,:VAR$ID,3,'O','S',(OLD.\"X\"));",
            "      END",
            "    END",
            "  END",
            "END"}));
}

TEST(TriggerText, HistoryInsertAndDelete) {
  TTriggerInput in = Orders();
  in.KeyFields = {"A"};
  in.Fields = {{"X", 3, 'D'}};
  // History triggers declare no DBMASK or REPLUSER and run for every user, so their head differs
  // from the replication trigger's.
  const std::string head = Text(
      {"AS", "DECLARE VARIABLE VAR$SEPARATOR CHAR(1);",
       "DECLARE VARIABLE VAR$OLDPKEY VARCHAR(255);", "DECLARE VARIABLE VAR$NEWPKEY VARCHAR(255);",
       "DECLARE VARIABLE VAR$ID INTEGER;", "DECLARE VARIABLE VAR$COND INTEGER;",
       "DECLARE VARIABLE VAR$SCHEMAID INTEGER;", "DECLARE VARIABLE VAR$RELATIONID INTEGER;",
       "DECLARE VARIABLE VAR$GROUPID INTEGER;", "DECLARE VARIABLE VAR$RELATIONNAME VARCHAR(100);",
       "DECLARE VARIABLE VAR$OPER CHAR(1);", "DECLARE VARIABLE VAR$DISABLED CHAR(1);", "BEGIN"});
  const std::string select = Text(
      {"  SELECT SCHEMAID,RELATIONID,GROUPID,SEPARATOR,DISABLED,RELATIONNAME FROM \"REPL$CONFIG\"",
       "  WHERE SCHEMAID=1 AND GROUPID=2 AND RELATIONID=5",
       "  INTO "
       "VAR$SCHEMAID,VAR$RELATIONID,VAR$GROUPID,VAR$SEPARATOR,VAR$DISABLED,VAR$RELATIONNAME;",
       "  IF (VAR$DISABLED = 'N') THEN", "  BEGIN"});
  const std::string insert =
      Text({"    IF (VAR$COND>0) THEN", "    BEGIN", "      VAR$ID = GEN_ID(\"REPL$GEN_SEQID\",1);",
            "      INSERT INTO "
            "\"REPL$HISTORY\"(SEQID,SCHEMAID,GROUPID,RELATIONID,VERTYPE,NEWPKEY,OLDPKEY)",
            "      "
            "VALUES(:VAR$ID,:VAR$SCHEMAID,:VAR$GROUPID,:VAR$RELATIONID,:VAR$OPER,:VAR$NEWPKEY,:VAR$"
            "OLDPKEY);"});
  const std::string tail = Text({"    END", "  END", "END"});
  // An insert writes only the HISTORY row with its new key and no field rows.
  EXPECT_EQ(HistoryTriggerText(in, 'I'),
            "FOR \"ORDERS\"\r\nACTIVE AFTER INSERT POSITION 32767\r\n" + head +
                "\r\n  VAR$OPER='I';\r\n" + select +
                "\r\n    VAR$NEWPKEY=NEW.\"A\";\r\n    VAR$COND = 1;\r\n    /* no "
                "RELATION.CONDITION */\r\n" +
                insert + "\r\n" + tail);
  // A delete also logs the old X, the D class going through DOUBLE_TO_BLOB.
  EXPECT_EQ(
      HistoryTriggerText(in, 'D'),
      "FOR \"ORDERS\"\r\nACTIVE AFTER DELETE POSITION 32767\r\n" + head +
          "\r\n  VAR$OPER='D';\r\n" + select +
          "\r\n    VAR$OLDPKEY=OLD.\"A\";\r\n    VAR$COND = 1;\r\n    /* no RELATION.CONDITION "
          "*/\r\n" +
          insert + "\r\n" +
          Text({"      IF (OLD.\"X\" IS NULL) THEN",
                "        INSERT INTO \"REPL$FIELD\"(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE) VALUES "
                "(:VAR$SCHEMAID,:VAR$ID,3,'O','N');",
                "      ELSE",
                "        INSERT INTO \"REPL$FIELD\"(SCHEMAID,SEQID,FIELDID,MODE,DATATYPE,DATA) "
                "VALUES (:VAR$SCHEMAID,:VAR$ID,3,'O','D',\"REPL$DOUBLE_TO_BLOB\"(OLD.\"X\"));"}) +
          "\r\n" + tail);
  // An update logs old values only, two columns less indented.
  const std::string update = HistoryTriggerText(in, 'U');
  EXPECT_NE(update.find("\r\n      IF (NEW.\"X\" IS NOT NULL OR OLD.\"X\" IS NOT NULL) THEN\r\n    "
                        "    IF (OLD.\"X\" IS NULL) THEN\r\n          INSERT"),
            std::string::npos)
      << update;
  // No 'N','D' row means the update never logs a new value.
  EXPECT_EQ(update.find("'N','D'"), std::string::npos);
}

TEST(ObjectText, FixedTriggersAndDeclarations) {
  const TReplObjectNames n(3, "R$");
  // The true flag adds the line that stamps NEW.STAMP with the NOWUTC function; otherwise the two
  // texts are the same.
  const std::string withStamp = LogSeqIdTrigger(n, true);
  EXPECT_EQ(withStamp,
            Text({"FOR \"R$LOG\"", "ACTIVE BEFORE INSERT POSITION 0", "AS", "BEGIN",
                  "  IF (NEW.SEQID IS NULL) THEN", "    NEW.SEQID = GEN_ID(\"R$GEN_SEQID\",1);",
                  "  NEW.STAMP = \"R$NOWUTC\"();", "  POST_EVENT 'R$REPLICATENOW';", "END"}));
  EXPECT_EQ(LogSeqIdTrigger(n, false),
            Text({"FOR \"R$LOG\"", "ACTIVE BEFORE INSERT POSITION 0", "AS", "BEGIN",
                  "  IF (NEW.SEQID IS NULL) THEN", "    NEW.SEQID = GEN_ID(\"R$GEN_SEQID\",1);",
                  "  POST_EVENT 'R$REPLICATENOW';", "END"}));
  // The field trigger with true is on the MAN table and counts matching LOG rows.
  const std::string man = LogFieldTrigger(n, true);
  EXPECT_EQ(man.substr(0, man.find("\r\n")), "FOR \"R$MAN\"");
  EXPECT_NE(man.find("SELECT COUNT(*) FROM \"R$LOG\" WHERE"), std::string::npos);
  // The second argument sets the CSTRING length used in the declaration.
  EXPECT_EQ(ExternalFunctionBody(ExternalFunctions()[13], 2000),
            "CSTRING(2000),integer,integer returns CSTRING(2000) free_it ENTRY_POINT 'String_Copy' "
            "MODULE_NAME 'tandor'");
  EXPECT_EQ(ExternalFunctionName("R$", "Blob_To_String"), "R$BLOB_TO_STRING");
  EXPECT_EQ(ExternalFunctions().size(), 21u);
  // Comparing with the first OLDPKEY position checks that OLDPKEY, NEWPKEY and the primary key
  // clause follow one another there.
  EXPECT_EQ(HistoryColumns(99).find(
                "  OLDPKEY\t  VARCHAR(99),\r\n  NEWPKEY\t  VARCHAR(99),\r\n PRIMARY KEY"),
            HistoryColumns(99).find("  OLDPKEY"));
  // With true, DESCRIPTION and CONFLICT follow NEWPKEY, the 80 also setting the segment size.
  EXPECT_NE(LogColumns(true, 80).find(
                "NEWPKEY    VARCHAR(80),DESCRIPTION BLOB SUB_TYPE TEXT SEGMENT SIZE "
                "80,CONFLICT BLOB, PRIMARY KEY (SCHEMAID, GROUPID, SEQID))"),
            std::string::npos);
}

struct MacroCase {
  const char* condition;
  char op;
  const char* result;
};

class ConditionMacros : public ::testing::TestWithParam<MacroCase> {};

// Each case gives a condition, an operation letter and the expected text after macro expansion.
TEST_P(ConditionMacros, Rewrite) {
  EXPECT_EQ(ExpandConditionMacros(GetParam().condition, GetParam().op), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConditionMacros,
    ::testing::Values(MacroCase{"{#CXO#}.A={#cxn#}.A", 'I', "NEW.A=NEW.A"},
                      MacroCase{"{#CXO#}.A={#CXN#}.A", 'U', "OLD.A=NEW.A"},
                      MacroCase{"{#CXO#}.A={#CXN#}.A", 'D', "OLD.A=OLD.A"},
                      MacroCase{"a{# IF INSERT,UPDATE #}b{#IF ALL#}c", 'I', "abc"},
                      MacroCase{"a{# IF INSERT,UPDATE #}b{#IF ALL#}c", 'D', "ac"},
                      MacroCase{"a{#IF !DELETE#}b{#IF ALL#}c", 'U', "abc"},
                      MacroCase{"a{#IF !DELETE#}b{#IF ALL#}c", 'D', "ac"},
                      MacroCase{"a{#IF UPDATE#}b", 'I', "a"},
                      MacroCase{"a{#IF UPDATE#}b{#other#}c", 'U', "abc"},
                      MacroCase{"a{#IF UPDATE#}b{#other#}c", 'D', "a"},
                      MacroCase{"a{#IF !INSERT#}b", 'I', "a"},
                      MacroCase{"a{#UNKNOWN#}b", 'I', "ab"}, MacroCase{"a{#CXO", 'I', "a"},
                      MacroCase{"plain", 'U', "plain"}));

TEST(TriggerText, SplitCondition) {
  // Only the leading run of declarations is split off; any whitespace, CR LF included, may
  // separate DECLARE and VARIABLE.
  const TConditionParts p = SplitCondition(
      "  Declare  Variable X INTEGER;\r\ndeclare\r\nvariable Y CHAR(1);\r\nX = 1;\r\nDECLARE "
      "VARIABLE Z INTEGER;");
  ASSERT_EQ(p.Declarations.size(), 2u);
  // Leading blanks before a declaration are dropped; its inner spacing is kept.
  EXPECT_EQ(p.Declarations[0], "Declare  Variable X INTEGER;");
  EXPECT_EQ(p.Declarations[1], "declare\r\nvariable Y CHAR(1);");
  // The code keeps the CR LF after the last leading declaration and any later declaration as text.
  EXPECT_EQ(p.Code, "\r\nX = 1;\r\nDECLARE VARIABLE Z INTEGER;");
  // DECLARE must be followed by whitespace to count as a declaration.
  EXPECT_TRUE(SplitCondition("DECLAREVARIABLE X INTEGER;").Declarations.empty());
}

}  // namespace
}  // namespace tandor
