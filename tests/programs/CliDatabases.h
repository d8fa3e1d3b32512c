#pragma once
// A configuration database, a source and a target of one backend, a
// settings file that names the configuration database, and the tool run
// against them: the small replication an administrator scripts.
#include <fstream>
#include <string>

#include "ConfigBuilder.h"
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
    const ConfigBuilder config([this](const std::string& sql) { cfg.Exec(sql); });
    config.Database(
        {.DbId = 1, .FileName = src.connectionString(), .Name = "Source", .AdminPassword = admin});
    config.Database({.DbId = 2,
                     .FileName = tgt.connectionString(),
                     .Name = targetName,
                     .AdminPassword = admin});
    config.Schema(1, "S");
    const std::string scrambled = text::Scramble(replPassword, 5);
    config.Member({.DbId = 1, .ReplUser = replUser, .ReplPassword = scrambled});
    config.Member({.GroupId = 1,
                   .DbId = 2,
                   .DbMask = 1,
                   .ReplUser = replUser,
                   .ReplPassword = scrambled,
                   .ExtraColumns = targetColumns,
                   .ExtraValues = targetValues});
  }

  TestDatabase cfg, src, tgt;
  TempDir dir;
  const std::string ini;
};

}  // namespace tandor::test
