/*
 * Builds package file names from their ids and compares field names the way the fixed 30-byte
 * package names see them.
 */
#include "encoding/PackageNames.h"

#include <fmt/printf.h>

#include "encoding/PackageBlocks.h"
#include "text/Case.h"
#include "text/Trim.h"

namespace tandor {

std::string PackageFileName(int32_t schemaId, char kind, int32_t transferId, int32_t targetDBId,
                            int32_t sourceDBId, int32_t groupId) {
  (void)sourceDBId;
  std::string name;
  // %.5d zero-pads, so schema 7, kind 'S', group 3, target 12 and transfer 45 give
  // "00007_s_00003_00012_0000000045" after lowering.
  if (schemaId != 0) name += fmt::sprintf("%.5d_%c_", schemaId, kind);
  if (groupId != 0) name += fmt::sprintf("%.5d_", groupId);
  if (targetDBId != 0) name += fmt::sprintf("%.5d_", targetDBId);
  if (transferId != 0) name += fmt::sprintf("%.10d", transferId);
  return text::Lower(name);
}

std::string PkgKeyName(const std::string& name) {
  return text::Upper(text::TrimRight(name.substr(0, kPkgNameSize)));
}

std::optional<TPkgNameClash> PackageNameClash(const std::vector<std::string>& fieldNames) {
  // Every pair is checked, so the first clash in list order is the one returned.
  for (size_t i = 0; i < fieldNames.size(); ++i)
    for (size_t j = i + 1; j < fieldNames.size(); ++j)
      if (PkgKeyName(fieldNames[i]) == PkgKeyName(fieldNames[j]))
        return TPkgNameClash{fieldNames[i], fieldNames[j]};
  return std::nullopt;
}

}  // namespace tandor
