#pragma once
// The mapping of a received relation definition (type-1 block) onto the
// local cached relation.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "encoding/PackageNames.h"

namespace tandor {

class TTandor;
class TReplCachedRelationItem;
struct TPkgFieldEntry;

// Marks package key positions whose local field has another field type.
inline constexpr int32_t kPkgKeyTypeMismatch = 2147483647;

// Fills the relation's package maps from the package's field entries and
// logs (level 3) a relation name mismatch (the relation's fields are then
// dropped from the cache, so its records are refused), local fields the
// package lacks and field type mismatches. Names compare case-insensitively
// within the package's 30 characters; a package whose field names cannot be
// told apart that way is refused the same way as a name mismatch.
void MapPackageRelation(TTandor& engine, TReplCachedRelationItem& relation,
                        const std::string& pkgName, int32_t relationId,
                        const std::vector<TPkgFieldEntry>& pkgFields);

// The key values of the local fields of keyType (1 primary, 2 foreign or
// required) that the package carries, in local order, from a key text of
// the package.
void SplitPackageKey(const TReplCachedRelationItem& relation, const std::string& keyText,
                     int keyType, std::vector<std::string>& values, char separator);

}  // namespace tandor
