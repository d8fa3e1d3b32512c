/*
 * Checks a single configuration value against the rules the record dialogs enforce: a fixed list
 * of allowed values per table and column, the scrambled form of password columns, and whether a
 * SYNCACTIONS text parses. IsSingleBit tests a target's DBMASK.
 */
#include "ConfigChecks.h"

#include <fmt/format.h>

#include <map>
#include <vector>

#include "core/Tandor.h"
#include "text/Scramble.h"

namespace tandor::manager {

namespace {

struct TChoice {
  std::vector<std::string> Values;
  const char* Meaning;
};

// The lists and check boxes of the record dialogs.
const std::map<std::string, TChoice>& Choices() {
  // Keys are "TABLE.COLUMN". Values are compared exactly, so "y" is refused where "Y" is allowed.
  static const std::map<std::string, TChoice> choices = {
      {"DATABASES.DBTYPE", {{"0", "1"}, "0 (database) or 1 (text file)"}},
      {"DATABASES.SQLDIALECT", {{"1", "2", "3"}, "1, 2 or 3"}},
      {"SCHEMATA.SCHEMATYPE", {{"0", "1"}, "0 (replication) or 1 (record history)"}},
      {"SCHEMATA.S_KEEP", {{"Y", "N"}, "\"Y\" or \"N\""}},
      {"SCHEMADB.DISABLED", {{"Y", "N"}, "\"Y\" or \"N\""}},
      {"RELATIONS.TARGETTYPE", {{"T", "P"}, "\"T\" (table) or \"P\" (stored procedure)"}},
      {"RELATIONS.DISABLED", {{"Y", "N"}, "\"Y\" or \"N\""}},
      {"RELATIONS.S_KEEP", {{"Y", "N"}, "\"Y\" or \"N\""}},
      {"FIELDS.FIELDTYPE",
       {{"1", "2", "3"},
        "1 (primary key field), 2 (foreign key or required field) or 3 (common "
        "field)"}},
  };
  return choices;
}

}  // namespace

bool IsPasswordColumn(const std::string& table, const std::string& column) {
  return (table == "DATABASES" && column == "ADMINPSW") ||
         (table == "SCHEMADB" && column == "REPLPSW");
}

bool IsSingleBit(int64_t mask) {
  // The mask must first fit in int32, and then its low 32 bits are tested. m & (m-1) clears the
  // lowest set bit, so 0 means exactly one bit. INT32_MIN gives 0x80000000 and passes; 3 gives 3 &
  // 2 = 2 and fails; 0 fails.
  const auto m = static_cast<uint64_t>(static_cast<uint32_t>(mask));
  return mask >= INT32_MIN && mask <= INT32_MAX && m != 0 && (m & (m - 1)) == 0;
}

std::string RefusedValue(const std::string& table, const std::string& column,
                         const std::string& value) {
  const auto it = Choices().find(table + "." + column);
  if (it != Choices().end()) {
    for (const auto& v : it->second.Values)
      if (v == value) return {};
    // The message names the allowed values and repeats the refused one.
    return fmt::format("{} must be {}, not \"{}\"", column, it->second.Meaning, value);
  }
  if (IsPasswordColumn(table, column)) {
    // A scrambled value must read back; a clear one is scrambled on saving.
    if (text::IsScrambled(value) && text::Unscramble(value).empty())
      return fmt::format("{} begins with \"~\" but is not a scrambled password", column);
    return {};
  }
  // A text that parses is accepted. The parsed actions are discarded, and on failure only the
  // parser's message is returned.
  if (table == "RELATIONS" && column == "SYNCACTIONS") {
    try {
      TSyncActions actions;
      TTandor::ParseSyncActions(value, false, actions);
    } catch (const std::exception& e) {
      return fmt::format("SYNCACTIONS: {}", e.what());
    }
  }
  return {};
}

}  // namespace tandor::manager
