#pragma once
// Package file names, and the field names that a package can tell apart.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandor {

// "%.5d_%s_" (schema, kind) when schemaId is set, then "%.5d_" (group) and
// "%.5d_" (target) when set, then "%.10d" (transfer) when set; lower case.
// sourceDBId is not part of the name. With transferId 0 the name is the
// prefix of every package of a schema, kind, group and target.
std::string PackageFileName(int32_t schemaId, char kind, int32_t transferId, int32_t targetDBId,
                            int32_t sourceDBId, int32_t groupId);

// A name as packages compare it: its first 30 characters without the
// trailing blanks, in upper case.
std::string PkgKeyName(const std::string& name);

// Two of the names that a package cannot tell apart (the same first 30
// characters, case ignored), or none: a relation with such fields cannot
// travel in packages.
struct TPkgNameClash {
  std::string First, Second;
};
std::optional<TPkgNameClash> PackageNameClash(const std::vector<std::string>& fieldNames);

}  // namespace tandor
