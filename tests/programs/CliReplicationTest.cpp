// Replication driven through the command line: discovery, deployment and an
// online run, as an administrator scripts it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "CliDatabases.h"
#include "IBSQL.h"
#include "RunTool.h"
#include "Scramble.h"
#include "TestDatabase.h"
#include "TestLogin.h"

namespace tandor::test {
namespace {

// Every expected string below shows the format QueryRows produces: one line per row ending in
// "\n", with the fields joined by commas.
std::string Rows(TIBDatabase& d, const std::string& sql) { return QueryRows(d, sql); }

// The fixture is parameterized over Backend, so each test runs once for every value of
// AllBackends() instantiated at the end of the file.
class CliReplication : public ::testing::TestWithParam<Backend> {};

TEST_P(CliReplication, DiscoverDeployAndReplicate) {
  const Backend b = GetParam();
  CliDatabases dbs(b, "clirepl");
  TestDatabase &cfg = dbs.cfg, &src = dbs.src, &tgt = dbs.tgt;
  // Each call runs the tool with the settings that dbs prepared and returns its exit status
  // together with its output.
  auto tandor = [&](const std::string& args) { return dbs.Tandor(args); };
  // A dedicated login: its name and password go into the target's schema entry and are used for
  // the replication connection.
  const TestLogin repl("REPL", "r3pl-pw");
  const std::string& replPassword = repl.Password();
  // Source and target get the same tables. ORDERS references CUSTOMERS, so an order replayed
  // before its customer would break the foreign key on the target.
  for (TestDatabase* d : {&src, &tgt}) {
    d->Exec("CREATE TABLE CUSTOMERS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60))");
    d->Exec(
        "CREATE TABLE ORDERS (ID BIGINT NOT NULL PRIMARY KEY, CUSTOMER_ID INTEGER NOT NULL "
        "REFERENCES CUSTOMERS (ID), AMOUNT NUMERIC(12,2), NOTE BLOB SUB_TYPE TEXT)");
  }
  // The configuration database must exist before AddSchema writes the schema rows into it.
  ASSERT_EQ(tandor("config create").status, 0);
  dbs.AddSchema("Target", repl.Name(), replPassword);

  // Before discover and deploy have run, an online run must end with a non-zero status.
  Result r = tandor("replicate online --db 1");
  EXPECT_NE(r.status, 0) << "no replication objects yet: " << r.out;
  // The three steps run in this order, and each must succeed; a failure stops the test and names
  // the step.
  for (const char* step : {"discover --schema 1 --group 1", "deploy --schema 1 --group 0",
                           "deploy --schema 1 --group 1 --db 2"}) {
    r = tandor(step);
    ASSERT_EQ(r.status, 0) << step << ": " << r.out;
  }
  // Discovery registered both tables. Sorted by RELATIONID, CUSTOMERS comes before ORDERS.
  EXPECT_EQ(Rows(cfg.db(), "SELECT RELATIONNAME FROM RELATIONS ORDER BY RELATIONID"),
            "CUSTOMERS\nORDERS\n");
  // The newlines around the expected version make sure it stands alone on its own line of the
  // output.
  r = tandor("version --db 1");
  EXPECT_NE(r.out.find("\n2.0.05\n"), std::string::npos) << r.out;

  src.Exec("INSERT INTO CUSTOMERS VALUES (1, 'Ada')");
  // The ID 5000000000 lies above the 32-bit range, so the BIGINT column must travel intact. The
  // following update changes a row whose insert is already logged.
  src.Exec("INSERT INTO ORDERS VALUES (5000000000, 1, 12.50, 'note')");
  src.Exec("UPDATE CUSTOMERS SET NAME = 'Ada L.' WHERE ID = 1");
  r = tandor("replicate online --db 1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("I: 2/2"), std::string::npos) << r.out;
  // Both passwords are used to connect during the run, yet neither may appear anywhere in the
  // output.
  EXPECT_EQ(r.out.find(SysdbaPassword()), std::string::npos);
  EXPECT_EQ(r.out.find(replPassword), std::string::npos);
  // The target holds the updated name, so both the insert and the later update reached it.
  EXPECT_EQ(Rows(tgt.db(), "SELECT ID, NAME FROM CUSTOMERS"), "1,Ada L.\n");
  EXPECT_EQ(Rows(tgt.db(), "SELECT ID, AMOUNT, NOTE FROM ORDERS"), "5000000000,12.50,note\n");
  // Once the changes have been delivered, the source's REPL$LOG holds no rows.
  EXPECT_EQ(Rows(src.db(), "SELECT COUNT(*) FROM REPL$LOG"), "0\n");

  r = tandor("drop --schema 1 --group 1 --db 2");
  EXPECT_EQ(r.status, 0) << r.out;
  // After the drop, deploy without --group must exit with 2, the status the tool also gives for an
  // unknown command or an undefined schema.
  r = tandor("deploy --schema 1");
  EXPECT_EQ(r.status, 2) << r.out;
}

// A change the target refuses because the replication login lacks a
// privilege there is kept in the source's MAN table with the target's
// message, and the run says it is incomplete; nothing else is held up.
TEST_P(CliReplication, ChangeRefusedForAMissingPrivilegeIsKeptInMan) {
  const Backend b = GetParam();
  CliDatabases dbs(b, "cliprivs");
  TestDatabase &src = dbs.src, &tgt = dbs.tgt;
  auto tandor = [&](const std::string& args) { return dbs.Tandor(args); };
  const TestLogin repl("PRIVREPL", "pr1v-pw");
  for (TestDatabase* d : {&src, &tgt})
    d->Exec("CREATE TABLE CUSTOMERS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60))");
  ASSERT_EQ(tandor("config create").status, 0);
  // The schema entry for the target is written with this login, whose privileges on the target are
  // changed below.
  dbs.AddSchema("Target", repl.Name(), repl.Password());
  for (const char* step : {"discover --schema 1 --group 1", "deploy --schema 1 --group 0",
                           "deploy --schema 1 --group 1 --db 2"}) {
    const Result r = tandor(step);
    ASSERT_EQ(r.status, 0) << step << ": " << r.out;
  }
  src.Exec("INSERT INTO CUSTOMERS VALUES (1, 'Ada')");
  // A first run, while the login still has every privilege, shows that the path to the target
  // works.
  Result r = tandor("replicate online --db 1");
  ASSERT_EQ(r.status, 0) << r.out;

  // Only INSERT is revoked. The update of row 1 still succeeds, which is why the target ends up
  // with the single row "1,Ada L.".
  tgt.Exec("REVOKE INSERT ON CUSTOMERS FROM " + repl.Name());
  src.Exec("INSERT INTO CUSTOMERS VALUES (2, 'Bob')");
  src.Exec("UPDATE CUSTOMERS SET NAME = 'Ada L.' WHERE ID = 1");
  r = tandor("replicate online --db 1");
  // Exit status 3 marks an incomplete run. The message counts one refused change and no pending
  // change.
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("Replication incomplete: 1 change(s) failed at a target (kept in MAN), 0 "
                       "change(s) pending"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Rows(tgt.db(), "SELECT ID, NAME FROM CUSTOMERS ORDER BY ID"), "1,Ada L.\n");
  // The target's message is reduced to "no permission" when it mentions both that phrase and
  // CUSTOMERS, so the check does not depend on each backend's exact wording. NEWPKEY 2 is the key
  // of the refused row.
  EXPECT_EQ(Rows(src.db(),
                 "SELECT DBMASK, NEWPKEY, TRIM(IIF(DESCRIPTION CONTAINING 'no "
                 "permission' AND DESCRIPTION CONTAINING 'CUSTOMERS', 'no permission', "
                 "DESCRIPTION)) FROM REPL$MAN"),
            "1,2,no permission\n");
  // The refused change has left the log, so it does not block later runs.
  EXPECT_EQ(Rows(src.db(), "SELECT COUNT(*) FROM REPL$LOG"), "0\n");

  // With the privilege back nothing is pending; the refused change stays
  // in MAN for someone to look at.
  tgt.Exec("GRANT INSERT ON CUSTOMERS TO " + repl.Name());
  // With the grant restored, the run succeeds, but it does not remove the MAN row.
  r = tandor("replicate online --db 1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Rows(src.db(), "SELECT COUNT(*) FROM REPL$MAN"), "1\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, CliReplication, ::testing::ValuesIn(AllBackends()));

}  // namespace
}  // namespace tandor::test
