/*
 * Tests the record editors that TSchemaEditorModel hands out for databases, schemas, source and
 * target members, relations and fields. An editor proposes ids and defaults when created and takes
 * values through Set or SetText. Post checks the values and writes the row, and AfterDialog then
 * refreshes the matching grid so it lands on that row. The tests cover the editors' metadata and
 * SQL, renumbering when an id is taken, refusals and their messages, password scrambling, undo
 * after database errors, and trimming of padded CHAR(1) values, once for each configuration in
 * kConfigParams.
 */
#include <algorithm>
#include <stdexcept>

#include "ConfigFixture.h"
#include "IBError.h"
#include "SchemaPicture.h"
#include "core/TandorError.h"

namespace tandor::manager::test {
namespace {

// The fixture supplies the model, the seeding helpers and the row readers; the class adds nothing.
class RecordEditorTest : public ConfigFixture {};

TEST_P(RecordEditorTest, ReadsColumnsAndKeysAndBuildsItsStatements) {
  DefineSample(0, 0);
  model_->OpenPage(1);
  auto e = model_->DatabaseEditor(true);
  // DATABASES has a single key column, and it is also the id column the editor proposes.
  EXPECT_EQ(e->KeyFields(), std::vector<std::string>{"DBID"});
  EXPECT_EQ(e->IdField(), "DBID");
  ASSERT_EQ(e->Columns().size(), 13u);
  EXPECT_EQ(e->Columns().front().Name, "DBID");
  // Column types come from the table: COMMENT is a memo and SQLDIALECT an integer.
  EXPECT_TRUE(e->Column("COMMENT")->IsMemo());
  EXPECT_TRUE(e->Column("SQLDIALECT")->IsInteger());
  // rfind from position 0 tests for a prefix: the insert names its columns quoted, in table order,
  // DBID first.
  EXPECT_EQ(e->InsertSQL().rfind("INSERT INTO " + T("DATABASES") + "(\"DBID\",\"FILENAME\",", 0),
            0u);
  const auto f = model_->TargetEditor(TSchemaEditorModel::TTargetMode::NewGroup);
  EXPECT_EQ(f->KeyFields(), (std::vector<std::string>{"SCHEMAID", "GROUPID", "DBID"}));
  // A member row is keyed by three columns, and ModifySQL matches each one through its NEW_
  // parameter.
  EXPECT_NE(
      f->ModifySQL().find(" WHERE \"SCHEMAID\"=:NEW_SCHEMAID AND \"GROUPID\"=:NEW_GROUPID AND "
                          "\"DBID\"=:NEW_DBID"),
      std::string::npos);
}

TEST_P(RecordEditorTest, NewRecordsGetProposedIdsAndDefaults) {
  model_->OpenPage(1);
  auto d = model_->DatabaseEditor(true);
  // Without DefineSample the configuration starts empty, so the first proposed DBID is 1.
  EXPECT_EQ(d->Get("DBID").AsInteger(), 1);
  EXPECT_EQ(d->Text("CHARSET"), "NONE");
  EXPECT_EQ(d->Text("OBJPREFIX"), "REPL$");
  EXPECT_EQ(d->Get("SQLDIALECT").AsInteger(), 3);
  d->SetText("NAME", "first");
  d->SetText("FILENAME", "localhost:/data/a.fdb");
  d->Post();
  model_->AfterDialog(dsDatabases, *d);
  auto d2 = model_->DatabaseEditor(true);
  // The next proposal is one above the stored maximum, and after the refresh the grid sits on the
  // row just posted.
  EXPECT_EQ(d2->Get("DBID").AsInteger(), 2);
  d2->SetText("NAME", "second");
  d2->Post();
  model_->AfterDialog(dsDatabases, *d2);
  EXPECT_EQ(model_->Set(dsDatabases).Value("NAME").AsString(), "second");
  EXPECT_TRUE(model_->Modified);

  auto s = model_->SchemaEditor(true);
  EXPECT_EQ(s->Get("SCHEMAID").AsInteger(), 1);
  EXPECT_EQ(s->Text("S_KEEP"), "N");
  EXPECT_EQ(s->Get("S_MSEC").AsInteger(), 0);
  s->SetText("NAME", "main");
  s->Post();
  model_->AfterDialog(dsSchema, *s);

  auto src = model_->SourceEditor();
  // With no source row yet, the source editor inserts, with no database chosen.
  EXPECT_TRUE(src->Inserting());
  EXPECT_TRUE(src->Get("DBID").IsNull());
  EXPECT_EQ(src->Text("REPLUSER"), "REPL");
  // ChooseDatabase picks the source by DBID. After the post, the schema grid shows that database's
  // name as SRCNAME, and a new source editor edits the existing row.
  src->ChooseDatabase(1);
  src->Post();
  model_->AfterDialog(dsSchema, *src);
  EXPECT_EQ(model_->Set(dsSchema).Value("SRCNAME").AsString(), "first");
  EXPECT_FALSE(model_->SourceEditor()->Inserting());  // a source row exists now

  auto g = model_->TargetEditor(TSchemaEditorModel::TTargetMode::NewGroup);
  // The first group of a schema gets GROUPID 1 and mask 1.
  EXPECT_EQ(g->Get("GROUPID").AsInteger(), 1);
  EXPECT_EQ(g->Get("DBMASK").AsInteger(), 1);
  // SetText parses the text into the integer DBID, so the members grid then lists database second.
  g->SetText("DBID", "2");
  g->Post();
  model_->AfterDialog(dsSchemaDB1, *g);
  EXPECT_EQ(Column(dsSchemaDB2, "NAME"), "second");

  auto r = model_->RelationEditor(true);
  EXPECT_EQ(r->Get("RELATIONID").AsInteger(), 1);
  // A new relation takes the current group, 1, and TARGETTYPE T.
  EXPECT_EQ(r->Get("GROUPID").AsInteger(), 1);
  EXPECT_EQ(r->Text("TARGETTYPE"), "T");
  r->SetText("RELATIONNAME", "CUSTOMERS");
  r->SetText("TARGETNAME", "CUSTOMERS");
  r->Post();
  model_->AfterDialog(dsRelations, *r);
  for (const char* name : {"ID", "NAME"}) {
    auto f = model_->FieldEditor(true);
    // Each new field proposes FIELDID one above the last, and FIELDTYPE 3; the grid ends on the
    // last field posted.
    EXPECT_EQ(f->Get("FIELDTYPE").AsInteger(), 3);
    f->SetText("FIELDNAME", name);
    f->Post();
    model_->AfterDialog(dsFields, *f);
  }
  EXPECT_EQ(Rows("SELECT SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDNAME FROM {FIELDS} ORDER BY 4"),
            "1,1,1,1,ID\n1,1,1,2,NAME\n");
  EXPECT_EQ(Column(dsFields, "FIELDNAME"), "ID,NAME");
  EXPECT_EQ(model_->Set(dsFields).Value("FIELDNAME").AsString(), "NAME");
}

TEST_P(RecordEditorTest, MovingARelationRenumbersAndItsFieldsFollow) {
  // The sample has five relations with two fields each.
  DefineSample(5, 2);
  model_->OpenPage(1);
  model_->Set(dsRelations).Locate("RELATIONID", Variant(int32_t{2}));
  auto r = model_->RelationEditor(false);
  EXPECT_EQ(r->OldId(), 2);
  // Moving 2 to the taken id 4 shifts relations 3 and 4 down to 2 and 3, and the moved row takes
  // 4. Every field keeps to its relation, as the next query shows.
  r->SetText("RELATIONID", "4");
  r->Post();
  model_->AfterDialog(dsRelations, *r);
  EXPECT_EQ(Rows("SELECT RELATIONID,RELATIONNAME FROM {RELATIONS} ORDER BY 1"),
            "1,R1\n2,R3\n3,R4\n4,R2\n5,R5\n");
  EXPECT_EQ(Rows("SELECT RELATIONID,FIELDID,FIELDNAME FROM {FIELDS} ORDER BY 1,2"),
            "1,1,F1_1\n1,2,F1_2\n2,1,F3_1\n2,2,F3_2\n3,1,F4_1\n3,2,F4_2\n4,1,F2_1\n4,2,F2_2\n"
            "5,1,F5_1\n5,2,F5_2\n");
  // The relations grid follows the moved row.
  EXPECT_EQ(model_->Set(dsRelations).Value("RELATIONNAME").AsString(), "R2");

  // And back down: 4 to 1 shifts 1..3 up.
  auto back = model_->RelationEditor(false);
  back->SetText("RELATIONID", "1");
  back->Post();
  model_->AfterDialog(dsRelations, *back);
  EXPECT_EQ(Rows("SELECT RELATIONID,RELATIONNAME FROM {RELATIONS} ORDER BY 1"),
            "1,R2\n2,R1\n3,R3\n4,R4\n5,R5\n");
  EXPECT_EQ(Rows("SELECT FIELDNAME FROM {FIELDS} WHERE RELATIONID=1 ORDER BY 1"), "F2_1\nF2_2\n");

  // A free id simply moves the row (and its fields).
  auto free = model_->RelationEditor(false);
  free->SetText("RELATIONID", "9");
  free->Post();
  EXPECT_EQ(Rows("SELECT RELATIONID FROM {FIELDS} WHERE FIELDNAME='F2_1'"), "9\n");
}

TEST_P(RecordEditorTest, InsertingAtAUsedIndexShiftsTheRest) {
  DefineSample(1, 3);
  model_->OpenPage(1);
  auto f = model_->FieldEditor(true);
  // Three fields exist, so FIELDID 4 is proposed.
  EXPECT_EQ(f->Get("FIELDID").AsInteger(), 4);
  // Inserting at the taken index 2 shifts fields 2 and 3 up to 3 and 4.
  f->SetText("FIELDID", "2");
  f->SetText("FIELDNAME", "NEW");
  f->Post();
  EXPECT_EQ(Rows("SELECT FIELDID,FIELDNAME FROM {FIELDS} ORDER BY 1"),
            "1,F1_1\n2,NEW\n3,F1_2\n4,F1_3\n");
  auto g = model_->FieldEditor(true);
  g->SetText("FIELDNAME", "LAST");
  g->Post();
  // The next proposal counts the shifted rows, so the new field gets 5.
  EXPECT_EQ(Rows("SELECT FIELDID FROM {FIELDS} WHERE FIELDNAME='LAST'"), "5\n");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM {FIELDS}"), "5\n");
}

TEST_P(RecordEditorTest, TargetsGetTheLowestFreeMaskAndNewGroupsTheNextId) {
  DefineSample(0, 0);
  // Databases 4 and 5 are added. Group 1 gets members with masks 2 and 8, and group 3 one with
  // mask 1, leaving GROUPID 2 unused.
  Exec("INSERT INTO {DATABASES}(DBID,NAME,DBTYPE) VALUES (4,'d4',0)");
  Exec("INSERT INTO {DATABASES}(DBID,NAME,DBTYPE) VALUES (5,'d5',0)");
  Exec("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,1,3,2)");
  Exec("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,1,4,8)");
  Exec("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,3,5,1)");
  model_->OpenPage(1);
  // A new member joins the current group, 1. It is proposed 4, and 16 once it is posted: the
  // lowest free power of two, with 1, 2 and 8 already taken.
  auto m = model_->TargetEditor(TSchemaEditorModel::TTargetMode::NewMember);
  EXPECT_EQ(m->Get("GROUPID").AsInteger(), 1);
  EXPECT_EQ(m->Get("DBMASK").AsInteger(), 4);
  EXPECT_TRUE(m->Get("DBID").IsNull());
  m->SetText("DBID", "5");
  m->Post();
  EXPECT_EQ(m->FreeMask(), 16);
  // A new group takes one above the highest GROUPID (3), not the unused 2, and starts at mask 1.
  auto g = model_->TargetEditor(TSchemaEditorModel::TTargetMode::NewGroup);
  EXPECT_EQ(g->Get("GROUPID").AsInteger(), 4);
  EXPECT_EQ(g->Get("DBMASK").AsInteger(), 1);
  // "$" hexadecimal as the mask list shows it.
  g->SetText("DBMASK", "$00000010");
  EXPECT_EQ(g->Get("DBMASK").AsInteger(), 16);
}

TEST_P(RecordEditorTest, ANewMemberRefreshesGroupsAndSchemasWhereTheUserWas) {
  DefineSample(0, 0);
  Exec("INSERT INTO {SCHEMATA}(SCHEMAID,NAME) VALUES (2,'second')");
  Exec("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (2,1,2,1)");
  Exec("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (2,2,2,1)");
  model_->OpenPage(1);
  // The user is on schema 2, group 2, before adding.
  ASSERT_TRUE(model_->Set(dsSchema).Locate("SCHEMAID", Variant(int32_t{2})));
  ASSERT_TRUE(model_->Set(dsSchemaDB1).Locate("GROUPID", Variant(int32_t{2})));
  auto m = model_->TargetEditor(TSchemaEditorModel::TTargetMode::NewMember);
  m->SetText("DBID", "3");
  m->Post();
  // After the refresh the grids are back on schema 2 and group 2, which now has two members. The
  // new member got mask 2 because the group already used 1.
  model_->AfterDialog(dsSchemaDB2, *m);
  EXPECT_EQ(model_->Set(dsSchema).Value("SCHEMAID").AsInteger(), 2);
  EXPECT_EQ(model_->Set(dsSchemaDB1).Value("GROUPID").AsInteger(), 2);
  EXPECT_EQ(model_->Set(dsSchemaDB1).Value("COUNT").AsInteger(), 2);
  EXPECT_EQ(model_->Set(dsSchemaDB2).Value("DBID").AsInteger(), 3);
  EXPECT_EQ(model_->Set(dsSchemaDB2).Value("DBMASK").AsInteger(), 2);
}

// Each refusal of a record dialog: the message, and nothing changed.
TEST_P(RecordEditorTest, RefusalsLeaveTheConfigurationUnchanged) {
  DefineSample(2, 1);
  // Schema 2 is a record-history schema, database 3 becomes a second member of group 1 with mask
  // 2, and database 4 is in no schema.
  Exec("INSERT INTO {SCHEMATA}(SCHEMAID,NAME,SCHEMATYPE) VALUES (2,'history',1)");
  Exec("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,1,3,2)");
  Exec("INSERT INTO {DATABASES}(DBID,NAME,DBTYPE) VALUES (4,'spare',0)");
  model_->OpenPage(1);
  const std::string before = AllRows();
  using Mode = TSchemaEditorModel::TTargetMode;
  // Each case pairs an action with the exact ETandorError text it must raise.
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* message;
  };
  const Case cases[] = {
      {"database id taken",
       [&] {
         // Database 4 is in no schema, so only the taken id 2 can refuse it.
         model_->Set(dsDatabases).Locate("DBID", Variant(int32_t{4}));
         auto e = model_->DatabaseEditor(false);
         e->SetText("DBID", "2");
         e->Post();
       },
       "Target index (ID) already exists"},
      {"database in use",
       [&] {
         // Database 1 is used by schema 1, so its id cannot change.
         model_->Set(dsDatabases).Locate("DBID", Variant(int32_t{1}));
         auto e = model_->DatabaseEditor(false);
         e->SetText("DBID", "7");
         e->Post();
       },
       "Database is used in schema"},
      {"schema in use",
       [&] {
         // Schema 1 has rows in SCHEMADB, so its id cannot change.
         model_->Set(dsSchema).First();
         auto e = model_->SchemaEditor(false);
         e->SetText("SCHEMAID", "9");
         e->Post();
       },
       "Schema is used in SCHEMADB"},
      {"schema id taken",
       [&] {
         model_->Set(dsSchema).Last();
         auto e = model_->SchemaEditor(false);
         e->SetText("SCHEMAID", "1");
         e->Post();
       },
       "Target index (ID) already exists"},
      {"mask taken",
       [&] {
         // This edits the current member of schema 1's group 1; mask 2 already belongs to database
         // 3 there.
         model_->Set(dsSchema).First();
         auto e = model_->TargetEditor(Mode::EditMember);
         e->SetText("DBMASK", "$00000002");
         e->Post();
       },
       "DBMASK is not unique in group"},
      {"target already in group",
       [&] {
         // Database 3 is already a member of group 1.
         model_->Set(dsSchema).First();
         auto e = model_->TargetEditor(Mode::NewMember);
         e->SetText("DBID", "3");
         e->Post();
       },
       "Target index (ID) already exists"},
      {"source not a database",
       [&] {
         model_->Set(dsSchema).Last();
         auto e = model_->SourceEditor();
         // The refusal comes as soon as the database is chosen, before any Post.
         e->ChooseDatabase(3);
       },
       "\"Database\" type of source database is required"},
      {"group on record history",
       [&] {
         model_->Set(dsSchema).Last();
         // Creating the editor itself throws for the record-history schema.
         model_->TargetEditor(Mode::NewGroup);
       },
       "Not available for record history"},
  };
  // After each case, refused or not, AllRows must match the snapshot; the final check shows that
  // no case set Modified.
  for (const auto& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.name << ": not refused";
    } catch (const ETandorError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
    EXPECT_EQ(AllRows(), before) << c.name;
  }
  EXPECT_FALSE(model_->Modified);
}

TEST_P(RecordEditorTest, PasswordsAreStoredScrambledOnly) {
  DefineSample(0, 0);
  model_->OpenPage(1);
  auto d = model_->DatabaseEditor(false);
  // Text starting with ~ is not taken as a password, and the field reads as null.
  d->SetText("ADMINPSW", "~typed");
  EXPECT_TRUE(d->Get("ADMINPSW").IsNull());
  d->SetText("ADMINPSW", "masterkey");
  // ScramblePassword replaces the field text with its scrambled form, which IsScrambled
  // recognises.
  d->ScramblePassword("ADMINPSW");
  const std::string scrambled = d->Text("ADMINPSW");
  EXPECT_TRUE(TTandor::IsScrambled(scrambled));
  d->SetText("ADMINPSW", scrambled);  // the dialog stores what it shows
  d->Post();
  // Post stores the scrambled text unchanged, and unscrambling it gives back the password in
  // clear.
  EXPECT_EQ(Rows("SELECT ADMINPSW FROM {DATABASES} WHERE DBID=1"), scrambled + "\n");
  EXPECT_EQ(TTandor::ScramblePassword(scrambled, false), "masterkey");
  // Typed in clear and saved without "*": stored scrambled all the same.
  auto t = model_->TargetEditor(TSchemaEditorModel::TTargetMode::EditMember);
  t->SetText("REPLPSW", "s3cret");
  t->Post();
  const std::string stored = Rows("SELECT REPLPSW FROM {SCHEMADB} WHERE GROUPID=1");
  EXPECT_TRUE(TTandor::IsScrambled(stored)) << stored;
  EXPECT_EQ(TTandor::ScramblePassword(stored.substr(0, stored.size() - 1), false), "s3cret");
}

TEST_P(RecordEditorTest, DatabaseErrorsKeepWhatWasTypedAndUndoTheMove) {
  DefineSample(3, 1);
  model_->OpenPage(1);
  const std::string before = AllRows();
  // An empty required column: the database refuses, the typed values stay.
  auto s = model_->SchemaEditor(true);
  // An empty NAME is read back as null and the database rejects it; the editor keeps its values
  // for another try.
  s->SetText("NAME", "");
  EXPECT_THROW(s->Post(), EIBError);
  EXPECT_TRUE(s->Get("NAME").IsNull());
  s->SetText("NAME", "fixed");
  // The retry posts as schema 2.
  s->Post();
  EXPECT_EQ(Rows("SELECT NAME FROM {SCHEMATA} WHERE SCHEMAID=2"), "fixed\n");

  // Inserting at a used index shifts the relations before the insert
  // fails: all of it is undone.
  const std::string withSchema = AllRows();
  // Relation id 1 is taken, so Post first shifts the existing relations. The null TARGETTYPE then
  // makes the insert fail, and the shift is undone as well.
  auto r = model_->RelationEditor(true);
  r->SetText("RELATIONID", "1");
  r->Set("TARGETTYPE", Variant::MakeNull());
  EXPECT_THROW(r->Post(), EIBError);
  EXPECT_EQ(AllRows(), withSchema);
  // The schema insert did change the rows, so the equality above compares against a changed state.
  EXPECT_NE(before, withSchema);

  // Non-integer ids never reach the database.
  EXPECT_THROW(r->SetText("RELATIONID", "two"), std::invalid_argument);
  EXPECT_EQ(r->Get("RELATIONID").AsInteger(), 1);
}

TEST_P(RecordEditorTest, ClearingACommentStoresItEmpty) {
  DefineSample(0, 0);
  Exec("UPDATE {SCHEMATA} SET COMMENT='old text' WHERE SCHEMAID=1");
  model_->OpenPage(1);
  auto s = model_->SchemaEditor(false);
  EXPECT_EQ(s->Text("COMMENT"), "old text");
  // The cleared comment must come back with a length of 0.
  s->SetText("COMMENT", "");
  s->Post();
  EXPECT_EQ(Rows("SELECT COALESCE(CHAR_LENGTH(COMMENT),0) FROM {SCHEMATA}"), "0\n");
}

TEST_P(RecordEditorTest, CharacterSetsComeFromTheConfigurationDatabase) {
  model_->OpenPage(1);
  // The list comes from the configuration database itself, so it holds whatever character sets
  // that server defines.
  const auto sets = model_->DatabaseEditor(true)->CharacterSets();
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.front(), "NONE");  // trimmed, in the system table's order
  for (const char* name : {"UTF8", "WIN1250", "ISO8859_1", "OCTETS"})
    EXPECT_NE(std::find(sets.begin(), sets.end(), name), sets.end()) << name;
}

TEST_P(RecordEditorTest, SeparatorAndAlternateFollowTheChosenDatabasesType) {
  DefineSample(0, 0);  // databases 1 and 2 of type 0, 3 a text file
  model_->OpenPage(1);
  auto t = model_->TargetEditor(TSchemaEditorModel::TTargetMode::NewGroup);
  // Without a chosen database, neither option is enabled.
  EXPECT_FALSE(t->SeparatorEnabled(Variant::MakeNull()));
  EXPECT_FALSE(t->AlternateEnabled(Variant::MakeNull()));
  // A type-0 database enables only the separator, the text-file database 3 only the alternate, and
  // an unknown id neither.
  EXPECT_TRUE(t->SeparatorEnabled(Variant(int32_t{2})));
  EXPECT_FALSE(t->AlternateEnabled(Variant(int32_t{2})));
  EXPECT_FALSE(t->SeparatorEnabled(Variant(int32_t{3})));
  EXPECT_TRUE(t->AlternateEnabled(Variant(int32_t{3})));
  EXPECT_FALSE(t->SeparatorEnabled(Variant(int32_t{99})));  // no such database
}

// CHAR(1) columns of a UTF-8 configuration come four bytes long ("Y   "):
// the editors, the grids and the picture read the values themselves, as
// the dialogs' boxes, the icons and the checks expect them, and save them so.
TEST_P(RecordEditorTest, AUtf8ConfigurationGivesCharValuesWithoutPadding) {
  UseConfiguration("UTF8");
  DefineSample(2, 1);
  // One-character flags are set so that each reader below can be checked for trimming.
  Exec("UPDATE {SCHEMADB} SET DISABLED='Y' WHERE GROUPID=1");
  Exec("UPDATE {RELATIONS} SET TARGETTYPE='P', DISABLED='Y' WHERE RELATIONID=1");
  Exec("UPDATE {DATABASES} SET NAME='Z\xC3\xBCrich' WHERE DBID=2");
  model_->OpenPage(1);
  EXPECT_EQ(Column(dsRelations, "TARGETTYPE"), "P,T");
  EXPECT_EQ(Column(dsRelations, "DISABLED"), "Y,N");
  EXPECT_EQ(Column(dsSchemaDB2, "DISABLED"), "Y");
  EXPECT_EQ(Column(dsDatabases, "NAME"), "src,Z\xC3\xBCrich,log");
  // The picture reader gets the model's transaction and this configuration's table prefix. The
  // member's padded Y must come out as Disabled true.
  const TSchemaPicture picture =
      ReadSchemaPicture(db_->db(), model_->Transaction(), GetParam().prefix, 1);
  ASSERT_EQ(picture.Groups.size(), 1u);
  ASSERT_EQ(picture.Groups[0].Targets.size(), 1u);
  EXPECT_TRUE(picture.Groups[0].Targets[0].Disabled);
  // S_KEEP reads as the single character Y.
  EXPECT_EQ(model_->SchemaEditor(false)->Text("S_KEEP"), "Y");
  auto t = model_->TargetEditor(TSchemaEditorModel::TTargetMode::EditMember);
  EXPECT_EQ(t->Text("DISABLED"), "Y");
  auto r = model_->RelationEditor(false);
  EXPECT_EQ(r->Text("TARGETTYPE"), "P");
  EXPECT_EQ(r->Text("DISABLED"), "Y");
  EXPECT_EQ(r->Text("S_KEEP"), "Y");
  // Text of other types is read whole.
  EXPECT_EQ(model_->DatabaseEditor(false)->Text("OBJPREFIX"), "REPL$");
  // Saved as read: the values pass the dialog's checks and stay one character.
  r->SetText("RELATIONNAME", "R9");
  r->Post();
  // The trailing '|' in the concatenation shows each stored value is exactly one character, with
  // no padding written back.
  EXPECT_EQ(Rows("SELECT TARGETTYPE||DISABLED||S_KEEP||'|' FROM {RELATIONS} WHERE RELATIONID=1"),
            "PYY|\n");
  t->SetText("REPLUSER", "REPL2");
  t->Post();
  // Posting the member keeps its DISABLED value one character long as well.
  EXPECT_EQ(Rows("SELECT DISABLED||'|' FROM {SCHEMADB} WHERE GROUPID=1"), "Y|\n");
}

INSTANTIATE_TEST_SUITE_P(Config, RecordEditorTest, kConfigParams);

}  // namespace
}  // namespace tandor::manager::test
