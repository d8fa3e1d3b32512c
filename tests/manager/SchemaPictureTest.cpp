/*
 * Builds a source database whose REPL$LOG table holds waiting changes, and a configuration with
 * schema 1, its source "src" and two groups of targets. It then checks what ReadSchemaPicture
 * reads and what CountPendingChanges counts. A target's count is the number of log rows of the
 * same schema and group whose DBMASK has the target's bit set. The picture is read once and
 * counted twice on the same object, so the second count has to replace the first. The test runs
 * once for each ConfigFixture parameter set, each with its own backend and table prefix.
 */
#include "ConfigFixture.h"
#include "SchemaPicture.h"

namespace tandor::manager::test {
namespace {

class SchemaPictureTest : public ConfigFixture {};

TEST_P(SchemaPictureTest, ShowsGroupsStatesAndWaitingChangesPerTarget) {
  tandor::test::TestDatabase source(GetParam().backend);
  source.Exec("CREATE TABLE \"REPL$LOG\" (SCHEMAID INTEGER, GROUPID INTEGER, DBMASK INTEGER)");
  // Group 1: target 2 (bit 1) waits for two changes, target 3 (bit 2) for one.
  source.Exec("INSERT INTO \"REPL$LOG\" VALUES (1,1,3)");
  source.Exec("INSERT INTO \"REPL$LOG\" VALUES (1,1,1)");
  source.Exec("INSERT INTO \"REPL$LOG\" VALUES (1,2,1)");
  // Schema 7 has both bits of group 1 set and must not count: with it, target 2 would show 3 and
  // target 3 would show 2.
  source.Exec("INSERT INTO \"REPL$LOG\" VALUES (7,1,3)");
  // The source row carries the test database's connection string and scrambled password, which
  // CountPendingChanges needs to open the log.
  Exec(fmt::format(
      "INSERT INTO {{DATABASES}}(DBID,NAME,FILENAME,ADMINUSER,ADMINPSW,CHARSET,SQLDIALECT) "
      "VALUES (1,'src','{}','SYSDBA','{}','NONE',3)",
      source.connectionString(), TTandor::ScramblePassword(tandor::test::SysdbaPassword(), true)));
  Exec("INSERT INTO {DATABASES}(DBID,NAME) VALUES (2,'near')");
  Exec("INSERT INTO {DATABASES}(DBID,NAME,DBTYPE) VALUES (3,'far',1)");
  Exec("INSERT INTO {SCHEMATA}(SCHEMAID,NAME) VALUES (1,'main')");
  // The group 0 row names the schema's source; it becomes p.Source and is not one of p.Groups,
  // which hold only groups 1 and 2.
  Exec("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,0,1,0)");
  Exec("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,1,2,1)");
  Exec(
      "INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK,DISABLED,OFFTRANSFER) "
      "VALUES (1,1,3,2,'Y','netdir')");
  Exec("INSERT INTO {SCHEMADB}(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,2,2,1)");

  auto p = ReadSchemaPicture(db_->db(), model_->Transaction(), GetParam().prefix, 1);
  ASSERT_TRUE(p.Source);
  EXPECT_EQ(p.Source->Name, "src");
  ASSERT_EQ(p.Groups.size(), 2u);
  ASSERT_EQ(p.Groups[0].Targets.size(), 2u);
  // Index 1 of group 1 is "far", the target with DISABLED 'Y' and an OFFTRANSFER value; "near" has
  // neither.
  const auto& far = p.Groups[0].Targets[1];
  EXPECT_EQ(far.Name, "far");
  EXPECT_TRUE(far.Disabled);
  EXPECT_TRUE(far.Offline);
  EXPECT_FALSE(p.Groups[0].Targets[0].Offline);

  TTandor engine;
  engine.ConfigDatabasePrefix = GetParam().prefix;
  engine.SetConfigDatabase(&db_->db());
  CountPendingChanges(engine, p);
  EXPECT_EQ(p.PendingError, "");
  // Target 2 has mask 1 and matches rows (1,1,3) and (1,1,1); target 3 has mask 2 and matches only
  // (1,1,3); group 2's target matches (1,2,1).
  EXPECT_EQ(p.Groups[0].Targets[0].Pending, 2);
  EXPECT_EQ(p.Groups[0].Targets[1].Pending, 1);
  EXPECT_EQ(p.Groups[1].Targets[0].Pending, 1);

  // An unreachable source leaves the counts unknown and says why.
  Exec("UPDATE {DATABASES} SET FILENAME='/nonexistent/src.fdb' WHERE DBID=1");
  CountPendingChanges(engine, p);
  EXPECT_NE(p.PendingError, "");
  // The -1 replaces the 2 of the first count rather than keeping it.
  EXPECT_EQ(p.Groups[0].Targets[0].Pending, -1);
  // The engine lets go of the fixture's database before it goes out of scope.
  engine.SetConfigDatabase(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Config, SchemaPictureTest, kConfigParams);

}  // namespace
}  // namespace tandor::manager::test
