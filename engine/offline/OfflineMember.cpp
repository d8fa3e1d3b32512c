/*
 * Implements TOfflineMember's helpers, each derived only from its fields: the folder with a
 * trailing slash, dialect-quoted object names with the prefix, package file names, built-in
 * variables, and transfer ids from the generator.
 */
#include "offline/OfflineMember.h"

#include "encoding/PackageNames.h"
#include "offline/OfflineFiles.h"

namespace tandor {

std::string TOfflineMember::Dir() const { return OfflineFolder(Folder); }

std::string TOfflineMember::Object(const std::string& name) const {
  return TTandor::QuoteIdent(Database->SQLDialect, Properties.ObjPrefix + name);
}

std::string TOfflineMember::FileName(char kind, int32_t transferId) const {
  return PackageFileName(SchemaId, kind, transferId, TargetDBId, SourceDBId, GroupId);
}

void TOfflineMember::SetVariables(TTandor& engine, char offDir) const {
  // Names and values pair by position; OFFDIR takes the single character.
  engine.ResetBuiltins(
      {"SCHEMAID", "GROUPID", "DBID", "DB2ID", "OFFDIR"}, true,
      {std::to_string(SchemaId), std::to_string(GroupId), std::to_string(SourceDBId),
       std::to_string(TargetDBId), std::string(1, offDir)});
}

void TOfflineMember::NextTransferId(TTandor& engine, int32_t& id,
                                    TIBTransaction& transaction) const {
  // A nonzero id is kept, so a package that draws its id in WriteSecondAcks and again in Finish
  // uses one generator value.
  if (id != 0) return;
  id = engine
           .QueryValue(Database,
                       "SELECT GEN_ID(" + Object("GEN_TRANSFERID") + ",1) FROM RDB$DATABASE",
                       &transaction)
           .AsInteger();
}

}  // namespace tandor
