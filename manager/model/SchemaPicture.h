#pragma once
// What the picture of a schema shows: its source database, its target
// groups with their databases (disabled, offline), and, where the source
// database can be reached, how many captured changes wait for each target.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandor {
class TIBDatabase;
class TIBTransaction;
class TTandor;
}  // namespace tandor

namespace tandor::manager {

struct TPictureNode {
  int32_t DBId = 0;
  std::string Name;
  int DbType = 0;  // 0 database, 1 text file
  int32_t Mask = 0;
  bool Disabled = false;
  bool Offline = false;  // carried by a transfer library
  int64_t Pending = -1;  // -1: not known
};

struct TPictureGroup {
  int32_t GroupId = 0;
  std::vector<TPictureNode> Targets;
};

struct TSchemaPicture {
  int32_t SchemaId = 0;
  std::string Name;
  int SchemaType = 0;
  std::optional<TPictureNode> Source;
  std::vector<TPictureGroup> Groups;
  std::string PendingError;  // why the counts are missing, empty when known
};

// Reads the picture of a schema in the editor's transaction (pending
// changes included).
TSchemaPicture ReadSchemaPicture(TIBDatabase& cfg, TIBTransaction& tr, const std::string& prefix,
                                 int32_t schemaId);
// Counts the waiting changes of every target in the source database's log,
// connecting it with its administrator login through engine; a source that
// cannot be reached leaves the counts unknown and says why.
void CountPendingChanges(TTandor& engine, TSchemaPicture& picture);

}  // namespace tandor::manager
