/*
 * Exercises the schema editor model against a configuration database, once for each entry of
 * kConfigParams. Each test seeds rows through the fixture (DefineSample plus raw Exec inserts),
 * opens a page, then drives the model's datasets, deletes, copies, commit and rollback. It checks
 * both the grids (Column) and the stored rows (Rows, AllRows). Confirmation prompts are scripted:
 * answers_ holds the replies given in turn and asked_ records each question, so a test can check
 * which question came and that a refusal asked none.
 */
#include <stdexcept>

#include "ConfigFixture.h"
#include "core/TandorError.h"

namespace tandor::manager::test {
namespace {

// The fixture supplies model_, ini_, the seeding and reading helpers and the scripted answers; the
// class adds nothing.
class EditorModelTest : public ConfigFixture {};

TEST_P(EditorModelTest, MasterDetailChainFollowsTheCurrentRows) {
  // Going by the names asserted below, the sample has databases src, tgt and log and schema 1 with
  // relations R1 to R3 of two fields each. The inserts add database 3 to group 1 with mask 2, and
  // a record-history schema 2 whose source row and relation H sit on group 0.
  DefineSample(3, 2);
  Exec("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,1,3,2)");
  Exec("INSERT INTO {SCHEMATA}(SCHEMAID,NAME,SCHEMATYPE) VALUES (2,'history',1)");
  Exec("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID) VALUES (2,0,1)");
  Exec("INSERT INTO {RELATIONS}(SCHEMAID,GROUPID,RELATIONID,RELATIONNAME) VALUES (2,0,1,'H')");
  model_->OpenPage(1);

  EXPECT_EQ(Column(dsDatabases, "NAME"), "src,tgt,log");
  // Schema 2's group-0 row points at database 1, so src appears once for each schema.
  EXPECT_EQ(Column(dsSchema, "SRCNAME"), "src,src");
  // Only group 1 is listed for schema 1, and COUNT 2 is its two members, tgt and log.
  EXPECT_EQ(Column(dsSchemaDB1, "GROUPID"), "1");
  EXPECT_EQ(Column(dsSchemaDB1, "COUNT"), "2");
  EXPECT_EQ(Column(dsSchemaDB2, "NAME"), "tgt,log");
  EXPECT_EQ(Column(dsRelations, "RELATIONNAME"), "R1,R2,R3");
  // The fields grid follows the current relation: R1 at open, R3 after moving to the last
  // relation.
  EXPECT_EQ(Column(dsFields, "FIELDNAME"), "F1_1,F1_2");
  model_->Set(dsRelations).Last();
  EXPECT_EQ(Column(dsFields, "FIELDNAME"), "F3_1,F3_2");

  // A record-history schema shows its source group and relations on group 0.
  model_->Set(dsSchema).Next();
  // Moving to schema 2 refreshes every grid below it: its group list shows group 0, where its
  // relation sits.
  EXPECT_EQ(Column(dsSchemaDB1, "GROUPID"), "0");
  EXPECT_EQ(Column(dsRelations, "RELATIONNAME"), "H");
  EXPECT_TRUE(model_->Set(dsFields).IsEmpty());

  // The statistics page lists replication schemas only.
  model_->OpenPage(2);
  // Schema 2 has SCHEMATYPE 1 and is dropped, leaving only the replication schema.
  EXPECT_EQ(Column(dsStatSchema, "NAME"), "main");
  EXPECT_EQ(Column(dsStatSchemaDB1, "COUNT"), "2");
  EXPECT_EQ(Column(dsStatRelations, "RELATIONID"), "1,2,3");
}

TEST_P(EditorModelTest, SortOrderIsSavedAppliedAndSurvivesReopen) {
  DefineSample(0, 0);
  model_->OpenPage(1);
  // The cursor is put on tgt first so the test can show it stays there after the sort reopens the
  // dataset.
  model_->Set(dsDatabases).Locate("NAME", Variant("tgt"));
  // The string is stored under Sort.1 in the manager section. Per the assertions, a starred column
  // number enters the ORDER BY and an unstarred one does not.
  model_->SetSortString(dsDatabases, "*2,*1");
  EXPECT_EQ(ini_->ReadString(kManagerSection, "Sort.1", ""), "*2,*1");
  EXPECT_EQ(Column(dsDatabases, "NAME"), "src,tgt,log");
  // Relocated on the same row after reopening.
  EXPECT_EQ(model_->Set(dsDatabases).Value("NAME").AsString(), "tgt");
  // Column 1 alone gives NAME ascending: log, src, tgt.
  model_->SetSortString(dsDatabases, "*1");
  EXPECT_EQ(Column(dsDatabases, "NAME"), "log,src,tgt");
  model_->SetSortString(dsDatabases, "1");
  EXPECT_EQ(Column(dsDatabases, "DBID"), "1,2,3");  // no ORDER BY: any order, here insertion

  model_->SetSortString(dsDatabases, "*1");
  // A new model reads the last saved string back from the ini, so its first open is already sorted
  // by NAME. The check on the SELECT text shows that no second column from the earlier *2,*1 is
  // left.
  NewModel();
  model_->OpenPage(1);
  EXPECT_EQ(Column(dsDatabases, "NAME"), "log,src,tgt");
  EXPECT_EQ(model_->Set(dsDatabases).Statements().Select.find("ORDER BY NAME,"), std::string::npos);
}

TEST_P(EditorModelTest, IncrementalLocateIsCaseInsensitivePrefix) {
  DefineSample(0, 0);
  model_->OpenPage(1);
  auto& dbs = model_->Set(dsDatabases);
  // With the third argument true, the match is a case-insensitive prefix: TG finds tgt, whose DBID
  // is 2.
  EXPECT_TRUE(dbs.Locate("NAME", Variant("TG"), true));
  EXPECT_EQ(dbs.Value("DBID").AsInteger(), 2);
  // A failed locate leaves the cursor on the row it was on.
  EXPECT_FALSE(dbs.Locate("NAME", Variant("tgz"), true));
  EXPECT_EQ(dbs.Value("DBID").AsInteger(), 2);
}

TEST_P(EditorModelTest, DeletingAUsedDatabaseIsRefusedAndChangesNothing) {
  DefineSample(1, 1);
  model_->OpenPage(1);
  // AllRows snapshots every configuration table, so any partial delete would show up in the
  // comparison.
  const std::string before = AllRows();
  try {
    // The current row is the first database, which the sample schema uses. The model throws before
    // asking anything, which is why asked_ stays empty.
    model_->DeleteDatabase();
    FAIL() << "deleted a database that a schema uses";
  } catch (const ETandorError& e) {
    EXPECT_STREQ(e.what(), "Delete this databases from SCHEMADB first");
  }
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(AllRows(), before);
  EXPECT_FALSE(model_->Modified);

  model_->Set(dsDatabases).Last();  // "log" is in no schema
  // No makes DeleteDatabase return false with nothing changed; Yes deletes the row, asks the plain
  // question and sets Modified.
  answers_ = {TAnswer::No};
  EXPECT_FALSE(model_->DeleteDatabase());
  EXPECT_EQ(AllRows(), before);
  answers_ = {TAnswer::Yes};
  EXPECT_TRUE(model_->DeleteDatabase());
  EXPECT_EQ(asked_.back(), "Delete record?");
  EXPECT_EQ(Column(dsDatabases, "NAME"), "src,tgt");
  EXPECT_TRUE(model_->Modified);
}

TEST_P(EditorModelTest, DeletingASchemaRemovesEverythingBelowIt) {
  DefineSample(2, 2);
  // Adds group 2 with database 3 and one relation holding one field, so schema 1 has groups and
  // rows under them.
  Exec("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,2,3,1)");
  Exec("INSERT INTO {RELATIONS}(SCHEMAID,GROUPID,RELATIONID,RELATIONNAME) VALUES (1,2,1,'G2')");
  Exec("INSERT INTO {FIELDS}(SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDTYPE) VALUES (1,2,1,1,1)");
  // A second schema that must stay.
  Exec("INSERT INTO {SCHEMATA}(SCHEMAID,NAME) VALUES (2,'other')");
  Exec("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (2,0,1,0)");
  model_->OpenPage(1);
  // One question covers the whole cascade when the schema has groups.
  answers_ = {TAnswer::Yes};
  EXPECT_TRUE(model_->DeleteSchema());
  EXPECT_EQ(asked_, std::vector<std::string>{"Delete all groups and relations?"});
  // The databases stay. Of the schema, member, relation and field rows, only schema 2's remain,
  // and the schema grid moves to it.
  EXPECT_EQ(AllRows(), "1,src,0\n2,tgt,0\n3,log,1\n|2,other,0\n|2,0,1,0\n||");
  EXPECT_EQ(Column(dsSchema, "NAME"), "other");

  // Without groups the question is the plain one, and the source row goes too.
  answers_ = {TAnswer::Yes};
  EXPECT_TRUE(model_->DeleteSchema());
  EXPECT_EQ(asked_.back(), "Delete record?");
  // Schema 2's only member row was its group-0 source row, so SCHEMADB ends empty.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM {SCHEMADB}"), "0\n");
}

TEST_P(EditorModelTest, DeletingTheLastDatabaseOfAGroupTakesItsRelations) {
  DefineSample(2, 2);
  // Group 2 gets database 3, so once group 1 is gone there is still a group to become current.
  Exec("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,2,3,1)");
  model_->OpenPage(1);
  // Group 1 has one database and relations.
  answers_ = {TAnswer::No};
  // The current member is the only one of group 1, so deleting it asks about the group's
  // relations; No returns false and keeps everything.
  EXPECT_FALSE(model_->DeleteGroupMember());
  EXPECT_EQ(asked_.back(), "Delete all relations?");
  answers_ = {TAnswer::Yes};
  EXPECT_TRUE(model_->DeleteGroupMember());
  // Every relation and field of the sample was on group 1, so both tables end empty.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM {RELATIONS}"), "0\n");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM {FIELDS}"), "0\n");
  // What remains is the group-0 source row (database 1) and group 2's member (database 3).
  EXPECT_EQ(Rows("SELECT GROUPID,DBID FROM {SCHEMADB} ORDER BY 1"), "0,1\n2,3\n");
  // The group left the groups grid.
  EXPECT_EQ(Column(dsSchemaDB1, "GROUPID"), "2");
}

TEST_P(EditorModelTest, DeletingARelationTakesItsFieldsOnly) {
  DefineSample(2, 2);
  model_->OpenPage(1);
  answers_ = {TAnswer::Yes};
  // R1, the current relation, goes together with its two fields. Relation 2's fields remain, and
  // the fields grid follows to R2.
  EXPECT_TRUE(model_->DeleteRelation());
  EXPECT_EQ(Rows("SELECT RELATIONID,FIELDID FROM {FIELDS} ORDER BY 1,2"), "2,1\n2,2\n");
  EXPECT_EQ(Column(dsFields, "FIELDNAME"), "F2_1,F2_2");
  answers_ = {TAnswer::Yes};
  // DeleteField removes the current field, the first of R2.
  EXPECT_TRUE(model_->DeleteField());
  EXPECT_EQ(Column(dsFields, "FIELDNAME"), "F2_2");
}

TEST_P(EditorModelTest, CopyFromMergesOnlyNewDefinitions) {
  DefineSample(2, 2);
  // Schema 2, group 1 already has relation 2 with one field of its own.
  Exec("INSERT INTO {SCHEMATA}(SCHEMAID,NAME) VALUES (2,'copy')");
  Exec("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (2,1,2,1)");
  Exec("INSERT INTO {RELATIONS}(SCHEMAID,GROUPID,RELATIONID,RELATIONNAME) VALUES (2,1,2,'MINE')");
  Exec(
      "INSERT INTO {FIELDS}(SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDNAME,FIELDTYPE) "
      "VALUES (2,1,2,1,'OWN',1)");
  // Gives relation 1 of schema 1 a third field, which later is the only one missing from MINE.
  Exec(
      "INSERT INTO {FIELDS}(SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDNAME,FIELDTYPE) "
      "VALUES (1,1,1,3,'F1_3',3)");
  model_->OpenPage(1);
  // Copies go into the current schema and group, so schema 2 is made current first.
  model_->Set(dsSchema).Locate("SCHEMAID", Variant(int32_t{2}));
  const std::string before = AllRows();
  // Arguments arrive as text. A non-numeric one throws std::invalid_argument before any row or the
  // Modified flag changes.
  EXPECT_THROW(model_->CopyRelationsFrom("one", "1"), std::invalid_argument);
  EXPECT_EQ(AllRows(), before);
  EXPECT_FALSE(model_->Modified);

  // The merge is by id. Relation 1 is new and arrives with its three fields. Relation 2 already
  // exists, so its name MINE and field 1 OWN stay, and only the missing field 2 (F2_2) is added.
  model_->CopyRelationsFrom("1", "1");
  EXPECT_TRUE(model_->Modified);
  EXPECT_EQ(Column(dsRelations, "RELATIONNAME"), "R1,MINE");
  EXPECT_EQ(Rows("SELECT RELATIONID,FIELDID,FIELDNAME FROM {FIELDS} WHERE SCHEMAID=2 ORDER BY 1,2"),
            "1,1,F1_1\n1,2,F1_2\n1,3,F1_3\n2,1,OWN\n2,2,F2_2\n");
  // Copying again, or a group into itself, changes nothing.
  const std::string after = AllRows();
  model_->CopyRelationsFrom("1", "1");
  model_->CopyRelationsFrom("2", "1");
  EXPECT_EQ(AllRows(), after);

  // Fields into the current relation (MINE) from relation 1 of schema 1.
  model_->Set(dsRelations).Last();
  EXPECT_THROW(model_->CopyFieldsFrom("1", "1", ""), std::invalid_argument);
  // The same rule holds per field: ids 1 and 2 are taken in MINE, so only F1_3 (id 3) is added,
  // and relation 1 keeps its own copy.
  model_->CopyFieldsFrom("1", "1", "1");
  EXPECT_EQ(Column(dsFields, "FIELDNAME"), "OWN,F2_2,F1_3");
  EXPECT_EQ(
      Rows("SELECT RELATIONID FROM {FIELDS} WHERE SCHEMAID=2 AND FIELDNAME='F1_3' ORDER BY 1"),
      "1\n2\n");
}

TEST_P(EditorModelTest, CommitRollbackAndTheCloseQuestion) {
  DefineSample(1, 1);
  model_->OpenPage(1);
  // This is the field count before any change; the later checks compare against it.
  const std::string committed = Committed("SELECT COUNT(*) FROM {FIELDS}");

  // Nothing pending: neither question is asked.
  EXPECT_TRUE(model_->CheckCommit());
  EXPECT_TRUE(model_->Rollback(1));
  EXPECT_TRUE(asked_.empty());

  answers_ = {TAnswer::Yes};
  // The Yes answers the delete's own question.
  model_->DeleteField();
  answers_ = {TAnswer::Cancel};
  // Cancel on the commit question returns false and leaves the change pending, neither committed
  // nor undone.
  EXPECT_FALSE(model_->CheckCommit());
  EXPECT_TRUE(model_->Modified);
  EXPECT_EQ(Committed("SELECT COUNT(*) FROM {FIELDS}"), committed);

  answers_ = {TAnswer::No};
  // No rolls back, yet CheckCommit returns true: Modified clears and the deleted field is back in
  // the table and the grid.
  EXPECT_TRUE(model_->CheckCommit());
  EXPECT_EQ(asked_.back(), "Commit changes?");
  EXPECT_FALSE(model_->Modified);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM {FIELDS}"), committed);
  EXPECT_EQ(Column(dsFields, "FIELDNAME"), "F1_1");
  asked_.clear();
  EXPECT_TRUE(model_->CheckCommit());  // answered: no second question
  EXPECT_TRUE(asked_.empty());

  // Two answers are queued: one for the delete and one for the commit question.
  answers_ = {TAnswer::Yes, TAnswer::Yes};
  model_->DeleteField();
  EXPECT_TRUE(model_->CheckCommit());
  EXPECT_EQ(Committed("SELECT COUNT(*) FROM {FIELDS}"), "0\n");

  answers_ = {TAnswer::Yes};
  model_->DeleteRelation();
  answers_ = {TAnswer::No};
  // Rollback asks first; No returns false and the deleted relation stays gone.
  EXPECT_FALSE(model_->Rollback(1));
  EXPECT_EQ(asked_.back(), "Rollback all configuration changes. Are you sure?");
  EXPECT_TRUE(model_->Set(dsRelations).IsEmpty());
  answers_ = {TAnswer::Yes};
  EXPECT_TRUE(model_->Rollback(1));
  EXPECT_EQ(Column(dsRelations, "RELATIONNAME"), "R1");

  model_->Commit();
  EXPECT_FALSE(model_->Modified);
}

// Every test runs once for each entry of kConfigParams.
INSTANTIATE_TEST_SUITE_P(Config, EditorModelTest, kConfigParams);

}  // namespace
}  // namespace tandor::manager::test
