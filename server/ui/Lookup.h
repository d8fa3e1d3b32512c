#pragma once
// The id lookups of the task dialog ("..." beside SchemaId, GroupId,
// SrcDBId, TgtDBId) without their list: the statement for the ids typed so
// far, the rows it returns from the configuration database, and the
// selection as a comma list. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Tandor.h"

namespace tandor::ui {

struct TLookupRow {
  int32_t Id = 0;
  std::vector<std::string> Names;
};

struct TLookup {
  std::string Sql;                    // after prefix replacement
  std::vector<std::string> Captions;  // column captions, the id first
  bool MultiSelect = true;
};

// Replaces every "/*PREFIX*/WORD" by the quoted name Prefix + WORD.
std::string ReplacePrefixMarkers(const std::string& Sql, const std::string& Prefix, int Dialect);

// The lookup of an id edit ("SchemaId", "GroupId", "SrcDBId", "TgtDBId")
// given the texts of the SchemaId and GroupId edits and the task type.
TLookup MakeLookup(const std::string& Control, const std::string& SchemaIds,
                   const std::string& GroupIds, int ReplType, const std::string& Prefix,
                   int Dialect);

// Runs the lookup on Engine's configuration database in a read-only
// transaction (connecting it for the time of the query when needed).
std::vector<TLookupRow> RunLookup(TTandor& Engine, const TLookup& Lookup);

// The checked ids as "1,2,3" (each once, in the order given).
std::string JoinIds(const std::vector<int32_t>& Ids);

}  // namespace tandor::ui
