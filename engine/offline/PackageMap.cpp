#include "offline/PackageMap.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cctype>

#include "apply/ReplLogRecord.h"
#include "configuration/CachedSchema.h"
#include "core/Tandor.h"
#include "encoding/PackageBlocks.h"
#include "text/Trim.h"

namespace tandor {

void MapPackageRelation(TTandor& engine, TReplCachedRelationItem& relation,
                        const std::string& pkgName, int32_t relationId,
                        const std::vector<TPkgFieldEntry>& pkgFields) {
  // The package holds at most 30 characters of the name, blank-padded.
  const std::string localName = text::TrimRight(relation.RelationName.substr(0, kPkgNameSize));
  if (localName != pkgName) {
    relation.Fields.Clear();
    engine.LogError(fmt::sprintf("Relation \"%s\"(%d),  relation package name mismatch \"%s\"",
                                 relation.RelationName, relationId, pkgName));
  }
  // Written by a source that did not refuse such a relation: mapping by
  // name would put one field's value into the other.
  std::vector<std::string> names;
  for (const TPkgFieldEntry& f : pkgFields) names.push_back(f.Name);
  if (const auto clash = PackageNameClash(names)) {
    relation.Fields.Clear();
    engine.LogError(fmt::sprintf(
        "Relation \"%s\"(%d),  package fields \"%s\" and \"%s\" cannot be told apart: their "
        "names share the 30 characters a package carries",
        relation.RelationName, relationId, clash->First, clash->Second));
  }
  relation.PkgRelationName = pkgName;
  relation.PkgFieldMap.assign(pkgFields.size(), -1);
  relation.KeyFromPkg1.clear();
  relation.KeyFromPkg2.clear();

  // Index of every package key field within the package's keys of its type,
  // in package order: key texts and value parts follow that order.
  std::vector<int32_t> keyIndex(pkgFields.size(), -1);
  int32_t keys[3] = {0, 0, 0};
  std::vector<std::string> pkgNames(pkgFields.size());
  for (size_t j = 0; j < pkgFields.size(); ++j) {
    const uint8_t d = pkgFields[j].FieldType;
    if (d == 1 || d == 2) keyIndex[j] = keys[d]++;
    pkgNames[j] = PkgKeyName(pkgFields[j].Name);
  }
  relation.PkgKeyOrder1.assign(static_cast<size_t>(keys[1]), kPkgKeyTypeMismatch);
  relation.PkgKeyOrder2.assign(static_cast<size_t>(keys[2]), kPkgKeyTypeMismatch);

  for (int i = 0; i < relation.Fields.Count(); ++i) {
    const TReplCachedFieldItem& field = *relation.FieldAt(i);
    const uint8_t t = field.FieldType;
    const auto it = std::find(pkgNames.begin(), pkgNames.end(), PkgKeyName(field.FieldName));
    int32_t k = -1;
    if (it == pkgNames.end()) {
      engine.LogError(fmt::sprintf("Relation \"%s\"(%d),  field \"%s\" not found in package",
                                   relation.RelationName, relationId, field.FieldName));
    } else {
      const auto j = static_cast<size_t>(it - pkgNames.begin());
      const uint8_t d = pkgFields[j].FieldType;
      relation.PkgFieldMap[j] = i;
      if (d != t)
        engine.LogError(fmt::sprintf("Relation \"%s\"(%d),  field \"%s\" type mismatch %d/%d",
                                     relation.RelationName, relationId, field.FieldName, t, d));
      if (d == 1 || d == 2) {
        auto& order = d == 1 ? relation.PkgKeyOrder1 : relation.PkgKeyOrder2;
        order[static_cast<size_t>(keyIndex[j])] =
            d == t ? static_cast<int32_t>(j) : kPkgKeyTypeMismatch;
        // A key piece of the other key type would fill this field with a
        // value of another field.
        if (d == t) k = keyIndex[j];
      }
    }
    if (t == 1) relation.KeyFromPkg1.push_back(k);
    if (t == 2) relation.KeyFromPkg2.push_back(k);
  }
}

void SplitPackageKey(const TReplCachedRelationItem& relation, const std::string& keyText,
                     int keyType, std::vector<std::string>& values, char separator) {
  const std::vector<std::string> pieces = TReplLogRecord::SplitKey(keyText, separator);
  for (const int32_t k : keyType == 1 ? relation.KeyFromPkg1 : relation.KeyFromPkg2) {
    if (k < 0) continue;
    values.push_back(static_cast<size_t>(k) < pieces.size() ? pieces[static_cast<size_t>(k)]
                                                            : std::string());
  }
}

}  // namespace tandor
