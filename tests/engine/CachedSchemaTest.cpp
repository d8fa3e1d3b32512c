/*
 * Tests the id-ordered list behind the configuration cache and the engine's cached relations.
 * TSortedClassList keeps items ascending by Id, rejects duplicates with ETandorError and keeps a
 * cursor that hits, misses and deletes update. CacheTest fills a fresh configuration with two
 * relations and shows that FindCachedRelation reads each once and caches relations without fields
 * as not found. ResetCache(false) makes later lookups read the configuration again;
 * ResetCache(true) keeps the items and clears their run state.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "apply/TargetDatabase.h"
#include "configuration/CachedSchema.h"

namespace tandor::test {
namespace {

// Ids in list order, read through Count and Items.
std::vector<int32_t> Ids(const TSortedClassList& list) {
  std::vector<int32_t> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Items(i)->Id);
  return out;
}

void Add(TSortedClassList& list, int32_t id) {
  list.AddSorted(std::make_unique<TSortedClassItem>(id));
}

TEST(SortedClassList, KeepsIdOrderAndRefusesDuplicates) {
  TSortedClassList list;
  // Inserted out of order; AddSorted places each item by Id.
  for (int32_t id : {30, 10, 20, 40, 25}) Add(list, id);
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{10, 20, 25, 30, 40}));
  try {
    // A duplicate throws with its id in the message and leaves the list unchanged.
    Add(list, 20);
    FAIL() << "duplicate accepted";
  } catch (const ETandorError& e) {
    EXPECT_STREQ(e.what(), "Duplicate Id (20)");
  }
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{10, 20, 25, 30, 40}));
}

TEST(SortedClassList, RandomInsertionsStaySortedAndFindable) {
  TSortedClassList list;
  std::vector<int32_t> ids;
  uint32_t seed = 12345;
  for (int i = 0; i < 2000; ++i) {
    // Linear congruential step from a fixed seed: the 2000 ids in 0..4999 are the same on every
    // run, and their repeats exercise the duplicate path.
    seed = seed * 1103515245u + 12345u;
    const int32_t id = static_cast<int32_t>((seed >> 8) % 5000);
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
      EXPECT_THROW(Add(list, id), ETandorError);
      continue;
    }
    Add(list, id);
    ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(Ids(list), ids);
  // Probes every seventh id from -1 to 5099, past both ends of the range, and compares FindById
  // with a binary search of the sorted copy.
  for (int32_t id = -1; id < 5100; id += 7) {
    TSortedClassItem* item = list.FindById(id);
    const bool present = std::binary_search(ids.begin(), ids.end(), id);
    ASSERT_EQ(item != nullptr, present) << id;
    if (item) {
      EXPECT_EQ(item->Id, id);
    }
  }
}

TEST(SortedClassList, FindShortcuts) {
  TSortedClassList list;
  EXPECT_EQ(list.FindById(1), nullptr);  // empty
  for (int32_t id : {10, 20, 30}) Add(list, id);
  EXPECT_EQ(list.FindById(-5), nullptr);
  // A hit moves the cursor to the item found.
  EXPECT_EQ(list.FindById(20)->Id, 20);
  EXPECT_EQ(list.Cursor()->Id, 20);
  // A miss returns nullptr and is remembered as LastMissId.
  EXPECT_EQ(list.FindById(15), nullptr);
  EXPECT_EQ(list.LastMissId(), 15);
  TSortedClassItem* cursor = list.Cursor();
  EXPECT_EQ(list.FindById(15), nullptr);  // the repeated miss does not move the cursor
  EXPECT_EQ(list.Cursor(), cursor);
}

TEST(SortedClassList, DeleteKeepsTheCursorValid) {
  TSortedClassList list;
  for (int32_t id : {10, 20, 30}) Add(list, id);
  ASSERT_EQ(list.FindById(30)->Id, 30);
  // Deleting the cursor's item, the last one, moves the cursor to the previous item.
  list.Delete(2);  // the cursor's item, the last one
  EXPECT_EQ(list.Cursor()->Id, 20);
  EXPECT_EQ(list.CursorIndex(), 1);
  // Deleting before the cursor keeps its item and lowers CursorIndex by one.
  list.Delete(0);  // before the cursor
  EXPECT_EQ(list.Cursor()->Id, 20);
  EXPECT_EQ(list.CursorIndex(), 0);
  EXPECT_EQ(list.FindById(20)->Id, 20);
  // Deleting the only item leaves no cursor; adding and finding work again from that empty state.
  list.Delete(0);  // the only item
  EXPECT_EQ(list.Cursor(), nullptr);
  EXPECT_EQ(list.FindById(20), nullptr);
  Add(list, 5);
  EXPECT_EQ(list.FindById(5)->Id, 5);
}

class CacheTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Relation 7 gets field 2 inserted before field 1; relation 8 gets no fields.
    engine_.CreateConfigDatabase(false);
    Cfg("INSERT INTO RELATIONS(SCHEMAID,GROUPID,RELATIONID,RELATIONNAME,TARGETNAME,TARGETTYPE,"
        "OPTIONS) VALUES (1,1,7,'SRC','TGT','P',2)");
    Cfg("INSERT INTO FIELDS(SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDNAME,FIELDTYPE,TARGETNAME,"
        "OPTIONS) VALUES (1,1,7,2,'B',3,'TB',512)");
    Cfg("INSERT INTO FIELDS(SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDNAME,FIELDTYPE,TARGETNAME,"
        "OPTIONS) VALUES (1,1,7,1,'A',1,'TA',0)");
    Cfg("INSERT INTO RELATIONS(SCHEMAID,GROUPID,RELATIONID,RELATIONNAME,TARGETNAME) VALUES "
        "(1,1,8,'EMPTY','EMPTY')");
  }
  void Cfg(const std::string& sql) { engine_.ExecStatement(db(), sql); }
};

TEST_P(CacheTest, FindCachedRelationReadsOnceAndCachesEmptyRelations) {
  TReplCachedRelationItem* rel = nullptr;
  // Fields come back in FieldId order, A before B, whatever the insert order, and the
  // configuration transaction is closed after the read.
  ASSERT_TRUE(engine_.FindCachedRelation(1, 1, rel, true, 7));
  EXPECT_EQ(rel->RelationName, "SRC");
  EXPECT_EQ(rel->TargetName, "TGT");
  EXPECT_EQ(rel->TargetType, 'P');
  EXPECT_EQ(rel->Options, 2);
  ASSERT_EQ(rel->Fields.Count(), 2);
  EXPECT_EQ(rel->FieldAt(0)->FieldName, "A");
  EXPECT_EQ(rel->FieldAt(0)->FieldType, 1);
  EXPECT_EQ(rel->FieldAt(1)->TargetName, "TB");
  EXPECT_EQ(rel->FieldAt(1)->Options, 512);
  EXPECT_FALSE(engine_.ConfigTransaction().InTransaction());

  TReplCachedRelationItem* empty = nullptr;
  // Relation 8, which has no fields, and the unknown relation 99 both return false.
  EXPECT_FALSE(engine_.FindCachedRelation(1, 1, empty, true, 8));
  EXPECT_FALSE(engine_.FindCachedRelation(1, 1, empty, true, 99));  // missing relation
  // Changes in the configuration are not seen while the cache lives.
  Cfg("INSERT INTO FIELDS(SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDNAME,FIELDTYPE,TARGETNAME) "
      "VALUES (1,1,8,1,'X',1,'X')");
  Cfg("UPDATE RELATIONS SET RELATIONNAME='CHANGED' WHERE RELATIONID=7");
  TReplCachedRelationItem* again = nullptr;
  EXPECT_TRUE(engine_.FindCachedRelation(1, 1, again, true, 7));
  // Same pointer and old name: the cached item is returned without reading the configuration.
  EXPECT_EQ(again, rel);
  EXPECT_EQ(again->RelationName, "SRC");
  // Relation 8 stays not found although it now has a field, since its result is cached too.
  EXPECT_FALSE(engine_.FindCachedRelation(1, 1, empty, true, 8));

  // After ResetCache(false) the next lookups see the new field of relation 8 and the new name of
  // relation 7.
  engine_.ResetCache(false);
  EXPECT_TRUE(engine_.FindCachedRelation(1, 1, empty, true, 8));
  EXPECT_TRUE(engine_.FindCachedRelation(1, 1, rel, true, 7));
  EXPECT_EQ(rel->RelationName, "CHANGED");
}

TEST_P(CacheTest, ResetKeepingItemsClearsRunState) {
  TReplCachedRelationItem* rel = nullptr;
  ASSERT_TRUE(engine_.FindCachedRelation(1, 1, rel, true, 7));
  // Run state set by hand on the relation, the schema and group slot 3.
  rel->ProcCallText = "EXECUTE PROCEDURE X";
  rel->PkgDefWritten = true;
  rel->PkgFieldMap = {1, 2};
  TReplCachedSchemaItem* schema = engine_.CachedSchema(1);
  schema->Used = true;
  schema->LogDeleted = 4;
  TReplCachedGroupItem* group = engine_.CachedGroup(schema, 1);
  group->Databases[3].DBId = 12;
  group->Databases[3].State = 2;
  group->Databases[3].InsDone = 5;
  group->Databases[3].Applied = 9;

  // The same objects stay alive, so the old pointers are still read; a slot's DBId and the
  // relation's field definitions survive.
  engine_.ResetCache(true);
  EXPECT_FALSE(schema->Used);
  EXPECT_EQ(schema->LogDeleted, 0);
  // Every slot is checked, not only slot 3: no target, state 0 and both counters zero.
  for (const auto& slot : group->Databases) {
    EXPECT_EQ(slot.Target, nullptr);
    EXPECT_EQ(slot.State, 0);
    EXPECT_EQ(slot.InsDone + slot.Applied, 0);
  }
  EXPECT_EQ(group->Databases[3].DBId, 12);
  EXPECT_TRUE(rel->ProcCallText.empty());
  EXPECT_FALSE(rel->PkgDefWritten);
  EXPECT_TRUE(rel->PkgFieldMap.empty());
  EXPECT_EQ(rel->Fields.Count(), 2);  // definitions survive
}

INSTANTIATE_TEST_SUITE_P(Backends, CacheTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& i) { return std::string(BackendName(i.param)); });

}  // namespace
}  // namespace tandor::test
