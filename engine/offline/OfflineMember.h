#pragma once
// One target of a schema group as an offline step serves it on one side:
// that side's replicated database with its properties, the member's ids
// and the side's offline folder. The steps of both sides take it instead of
// the seven values one by one.
#include <cstdint>
#include <functional>
#include <string>

#include "core/Tandor.h"

namespace tandor {

struct TOfflineMember {
  TIBDatabase* Database = nullptr;     // this side's replicated database, connected
  TReplDatabaseProperties Properties;  // its object prefix and external-file folder
  int32_t SchemaId = 0;
  int32_t GroupId = 0;
  int32_t SourceDBId = 0;  // the schema's source database
  int32_t TargetDBId = 0;  // the target database, on both sides
  std::string Folder;      // the offline folder, macros expanded

  // The folder with a trailing "/".
  std::string Dir() const;
  // Quoted prefixed name of a replication object in Database.
  std::string Object(const std::string& name) const;
  // The file name of this member's package of kind and transferId.
  std::string FileName(char kind, int32_t transferId) const;
  // The built-in variables SCHEMAID, GROUPID, DBID, DB2ID and OFFDIR.
  void SetVariables(TTandor& engine, char offDir) const;
  // When id is 0, the next value of the database's GEN_TRANSFERID.
  void NextTransferId(TTandor& engine, int32_t& id, TIBTransaction& transaction) const;
};

// Work that must commit with a package's own transaction (saving its file,
// marking the package it answers); gets the package's TRANSFERID.
using TOfflineCommitHook = std::function<void(TIBTransaction&, int32_t transferId)>;

}  // namespace tandor
