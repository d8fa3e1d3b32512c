/*
 * Tests how a received package's relation and field list is matched to a local relation. It covers
 * the names package files take, the map from package field positions to local fields, the key
 * orders in both directions, and the splitting of a package key into local key order. It also
 * covers the refusals for a wrong relation name or for field names a 30-character package cannot
 * tell apart. Results are read from the relation's Pkg* and KeyFromPkg* vectors and from the text
 * the engine logs.
 */
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "OfflineFixture.h"
#include "encoding/PackageBlocks.h"
#include "offline/PackageMap.h"

namespace tandor::test {
namespace {

// The expected names show the layout: a five-digit schema, the lowercase kind, a five-digit group,
// a five-digit target and a ten-digit transfer, with the source never appearing. A zero transfer
// ends the name after the target, a zero target ends it after the group, and schema 0 leaves only
// the transfer.
TEST(PackageFileName, Forms) {
  struct Case {
    int32_t schema;
    char kind;
    int32_t transfer, target, source, group;
    const char* expected;
  };
  for (const Case& c : {
           Case{1, 'S', 42, 3, 9, 2, "00001_s_00002_00003_0000000042"},
           Case{1, 'S', 0, 3, 9, 2, "00001_s_00002_00003_"},
           Case{12, 'T', 2147483647, 456, 0, 7, "00012_t_00007_00456_2147483647"},
           Case{1, 'T', 0, 0, 9, 2, "00001_t_00002_"},
           Case{0, 'S', 5, 0, 0, 0, "0000000005"},
       })
    EXPECT_EQ(PackageFileName(c.schema, c.kind, c.transfer, c.target, c.source, c.group),
              c.expected);
}

// Routes the engine's database log into log_, so each test can search the mapping messages it
// produced.
class MapTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_.DBLog = &log_; }
  CapturingLogger log_;
  TTandor engine_;
};

TEST_F(MapTest, RenamedMissingAndTypeChangedFields) {
  // Local: ID(1) NAME(3) CODE(2) EXTRA(3, not sent) KIND(2, sent as 3) REF(1).
  auto local = MakeRelation(
      4, "ITEMS", {{"ID", 1}, {"NAME", 3}, {"CODE", 2}, {"EXTRA", 3}, {"KIND", 2}, {"REF", 1}});
  // Package: REF(1) id(1) CODE(2) GONE(2) NAME(3) KIND(3).
  const std::vector<TPkgFieldEntry> pkg = {{1, "REF"},  {1, "id"},   {2, "CODE"},
                                           {2, "GONE"}, {3, "NAME"}, {3, "KIND"}};
  MapPackageRelation(engine_, *local, "ITEMS", 4, pkg);
  EXPECT_EQ(local->PkgRelationName, "ITEMS");
  // There is one entry per package field, giving the local field index: REF is local 5, lowercase
  // id still finds ID, GONE has no local field so it gets -1, and KIND is mapped despite its 2/3
  // type mismatch.
  EXPECT_EQ(local->PkgFieldMap, (std::vector<int32_t>{5, 0, 2, -1, 1, 4}));
  // Package key fields in package order: REF, id / CODE, GONE (unknown here).
  EXPECT_EQ(local->PkgKeyOrder1, (std::vector<int32_t>{0, 1}));
  // Entries are package field indices (CODE is package field 2); GONE, unknown locally, gets
  // kPkgKeyTypeMismatch instead of an index.
  EXPECT_EQ(local->PkgKeyOrder2, (std::vector<int32_t>{2, kPkgKeyTypeMismatch}));
  // Local key fields in local order: ID is the package's second key, REF the first.
  EXPECT_EQ(local->KeyFromPkg1, (std::vector<int32_t>{1, 0}));
  // These are positions in the package's key-2 list: CODE is its first, while KIND, sent as type
  // 3, has none and gets -1.
  EXPECT_EQ(local->KeyFromPkg2, (std::vector<int32_t>{0, -1}));
  const std::string text = log_.Text();
  EXPECT_NE(text.find("Relation \"ITEMS\"(4),  field \"EXTRA\" not found in package"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Relation \"ITEMS\"(4),  field \"KIND\" type mismatch 2/3"),
            std::string::npos);
  // Type mismatches and unsent fields are only logged; every local field is kept.
  EXPECT_EQ(local->Fields.Count(), 6);

  std::vector<std::string> keys;
  // Pieces arrive in package order REF, id and come out in local order ID, REF through KeyFromPkg1
  // {1,0}; the trailing separator adds no piece.
  SplitPackageKey(*local, "r7;i9;", 1, keys, ';');
  EXPECT_EQ(keys, (std::vector<std::string>{"i9", "r7"}));
  keys.clear();
  // A local key whose KeyFromPkg2 entry is -1 is left out, so only CODE's piece is kept.
  SplitPackageKey(*local, "c1;g2", 2, keys, ';');
  EXPECT_EQ(keys, (std::vector<std::string>{"c1"})) << "KIND has no package key";
  keys.clear();
  // Empty key text still yields one empty piece per mapped local key.
  SplitPackageKey(*local, "", 1, keys, ';');
  EXPECT_EQ(keys, (std::vector<std::string>{"", ""}));
}

TEST_F(MapTest, KeyOfTheOtherKeyTypeIsNotTaken) {
  auto local = MakeRelation(4, "T", {{"A", 1}, {"B", 1}});
  // B is a key-1 field locally but is sent as key type 2, so it fills neither the key-2 order nor
  // the key-1 mapping.
  MapPackageRelation(engine_, *local, "T", 4, {{1, "A"}, {2, "B"}});
  EXPECT_EQ(local->PkgKeyOrder2, (std::vector<int32_t>{kPkgKeyTypeMismatch}));
  EXPECT_EQ(local->KeyFromPkg1, (std::vector<int32_t>{0, -1}));
}

TEST_F(MapTest, RelationNameMismatchDropsTheFields) {
  auto local = MakeRelation(4, "ITEMS", {{"ID", 1}, {"NAME", 3}});
  // A different package relation name clears the local fields and maps every package field to -1,
  // while still recording the package's name.
  MapPackageRelation(engine_, *local, "GOODS", 4, {{1, "ID"}, {3, "NAME"}});
  EXPECT_EQ(local->Fields.Count(), 0);
  EXPECT_EQ(local->PkgRelationName, "GOODS");
  EXPECT_EQ(local->PkgFieldMap, (std::vector<int32_t>{-1, -1}));
  EXPECT_NE(log_.Text().find("Relation \"ITEMS\"(4),  relation package name mismatch \"GOODS\""),
            std::string::npos)
      << log_.Text();
}

TEST_F(MapTest, LongNamesCompareWithinThePackageWidth) {
  const std::string longName = "A_RELATION_NAME_OF_31_CHARACTE";  // 30
  auto local = MakeRelation(4, longName + "R", {{"A_FIELD_NAME_THAT_IS_LONGER_THAN_30", 1}});
  // The package cuts both names to 30 characters; the local 31-character names still match, and
  // nothing is logged.
  MapPackageRelation(engine_, *local, longName, 4, {{1, "A_FIELD_NAME_THAT_IS_LONGER_TH"}});
  EXPECT_EQ(local->Fields.Count(), 1);
  EXPECT_EQ(local->PkgFieldMap, (std::vector<int32_t>{0}));
  EXPECT_EQ(log_.Text(), "");
}

// A package carries 30 characters of a field name: fields that agree in
// them cannot be told apart, and mapping them by name would swap values.
TEST_F(MapTest, FieldNamesAPackageCannotTellApartRefuseTheRelation) {
  const char* a = "COLUMN_NAME_OF_THIRTYONE_CHARS1";
  const char* b = "COLUMN_NAME_OF_THIRTYONE_CHARS2";
  // The 29-character name differs from the first 30 characters of a, so there is no clash.
  EXPECT_FALSE(PackageNameClash({a, "COLUMN_NAME_OF_THIRTYONE_CHAR"}));
  // a and b agree in their first 30 characters, and the clash names them in list order.
  const auto clash = PackageNameClash({"ID", a, b});
  ASSERT_TRUE(clash);
  EXPECT_EQ(clash->First + "/" + clash->Second, std::string(a) + "/" + b);
  EXPECT_TRUE(PackageNameClash({"Name", "NAME"})) << "names compare without case";

  // The local fields a and b clash, so mapping refuses the relation even though the package lists
  // both cut names.
  auto local = MakeRelation(7, "WIDE", {{"ID", 1}, {a, 3}, {b, 3}});
  // As written by a source that did not refuse the relation: both names cut.
  MapPackageRelation(
      engine_, *local, "WIDE", 7,
      {{1, "ID"}, {3, std::string(a).substr(0, 30)}, {3, std::string(b).substr(0, 30)}});
  EXPECT_EQ(local->Fields.Count(), 0) << "records of the relation are refused";
  EXPECT_NE(log_.Text().find("Relation \"WIDE\"(7),  package fields"), std::string::npos)
      << log_.Text();
}

}  // namespace
}  // namespace tandor::test
