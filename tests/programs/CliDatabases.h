#pragma once
// A configuration database, a source and a target of one backend, a
// settings file that names the configuration database, and the tool run
// against them: the small replication an administrator scripts.
#include <fstream>
#include <string>

#include "RunTool.h"
#include "Scramble.h"
#include "TestBed.h"
#include "TestDatabase.h"

namespace tandor::test {

class CliDatabases {
 public:
  CliDatabases(Backend b, const std::string& folder)
      : cfg(b), src(b), tgt(b), dir(folder), ini((dir / "TANDOR.ini").string()) {
    std::ofstream(ini) << "[Tandor.ConfigDatabase]\nDatabaseName=" << cfg.connectionString()
                       << "\nUser=SYSDBA\nPassword=" << text::Scramble(SysdbaPassword(), 3) << "\n";
  }

  // An embedded database is open in one process at a time: the test lets go
  // of its connections while the tool runs.
  Result Tandor(const std::string& args) {
    for (TestDatabase* d : {&cfg, &src, &tgt}) d->db().Close();
    Result r = RunTandor("-I:" + ini + " " + args);
    for (TestDatabase* d : {&cfg, &src, &tgt}) d->db().Open();
    return r;
  }

  // After "config create": the source as DBID 1 ("Source") and the target as
  // DBID 2 with the SYSDBA login, schema 1 with the source in group 0 and the
  // target in group 1 (mask 1), both members with the replication login
  // (stored scrambled). targetColumns/targetValues add to the target's
  // member row, e.g. ", OFFTRANSFER" and ", 'file'".
  void AddSchema(const std::string& targetName, const std::string& replUser,
                 const std::string& replPassword, const std::string& targetColumns = "",
                 const std::string& targetValues = "") {
    const std::string admin = text::Scramble(SysdbaPassword(), 11);
    cfg.Exec("INSERT INTO DATABASES (DBID, FILENAME, NAME, ADMINPSW, SQLDIALECT) VALUES (1, '" +
             src.connectionString() + "', 'Source', '" + admin + "', 3)");
    cfg.Exec("INSERT INTO DATABASES (DBID, FILENAME, NAME, ADMINPSW, SQLDIALECT) VALUES (2, '" +
             tgt.connectionString() + "', '" + targetName + "', '" + admin + "', 3)");
    cfg.Exec("INSERT INTO SCHEMATA (SCHEMAID, NAME) VALUES (1, 'S')");
    const std::string login = "'" + replUser + "', '" + text::Scramble(replPassword, 5) + "'";
    cfg.Exec(
        "INSERT INTO SCHEMADB (SCHEMAID, GROUPID, DBID, DBMASK, REPLUSER, REPLPSW) VALUES (1, 0, "
        "1, 0, " +
        login + ")");
    cfg.Exec("INSERT INTO SCHEMADB (SCHEMAID, GROUPID, DBID, DBMASK, REPLUSER, REPLPSW" +
             targetColumns + ") VALUES (1, 1, 2, 1, " + login + targetValues + ")");
  }

  TestDatabase cfg, src, tgt;
  TempDir dir;
  const std::string ini;
};

}  // namespace tandor::test
