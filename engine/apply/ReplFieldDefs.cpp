/*
 * Build fills what depends only on the relation: the typed lists, Order and the INSERT/UPDATE
 * texts. BuildKeyConds fills literal key conditions per record, and BuildKeyParams gives
 * parameterised ones. ResetMarks and IsAssignable serve the writer while one record is applied.
 */
#include "apply/ReplFieldDefs.h"

#include <fmt/printf.h>

#include "configuration/CachedSchema.h"
#include "core/Tandor.h"

namespace tandor {

void TReplFieldDefs::Build(const TReplCachedRelationItem& relation, int /*sourceDialect*/,
                           int targetDialect) {
  // The key conditions are cleared too, so none from the previous relation survives until
  // BuildKeyConds runs.
  for (auto& t : typed_) t.clear();
  Order.clear();
  InsertFields.clear();
  InsertParams.clear();
  UpdateSet.clear();
  SourceKeyCond.clear();
  TargetKeyCond.clear();
  NewTargetKeyCond.clear();
  RelationName = relation.RelationName;
  TargetName = relation.TargetName;
  TargetType = relation.TargetType;
  RelOptions = relation.Options;
  for (int i = 0; i < relation.Fields.Count(); ++i) {
    const TReplCachedFieldItem& f = *relation.FieldAt(i);
    auto& arr = typed_[TypeIndex(f.FieldType)];
    arr.push_back({f.FieldName, f.TargetName, f.Id, f.Options, i, 0});
    // Types outside 1..3 are stored as type 3 in Order, matching the array the field went into.
    const uint8_t type = static_cast<uint8_t>(TypeIndex(f.FieldType) + 1);
    Order.emplace_back(type, static_cast<int32_t>(arr.size() - 1));
    const std::string q = TTandor::QuoteIdent(targetDialect, f.TargetName);
    // Option bit 1 keeps a field out of INSERT, and bit 2 keeps it out of the UPDATE SET.
    // Parameters share the quoted target name, giving NAME, :NAME and NAME=:NAME.
    if (!(f.Options & 1)) {
      if (!InsertFields.empty()) InsertFields += ",";
      InsertFields += q;
      if (!InsertParams.empty()) InsertParams += ",";
      InsertParams += ":" + q;
    }
    if (!(f.Options & 2)) {
      if (!UpdateSet.empty()) UpdateSet += ",";
      UpdateSet += q + "=:" + q;
    }
  }
}

void TReplFieldDefs::BuildKeyConds(int sourceDialect, int targetDialect,
                                   const std::vector<std::string>& newKey,
                                   const std::vector<std::string>& oldKey, char replType) {
  SourceKeyCond.clear();
  TargetKeyCond.clear();
  NewTargetKeyCond.clear();
  const auto& keys = Keys();
  for (size_t k = 0; k < keys.size(); ++k) {
    const std::string o = TTandor::QuoteSQLString(k < oldKey.size() ? oldKey[k] : std::string());
    const std::string n = TTandor::QuoteSQLString(k < newKey.size() ? newKey[k] : std::string());
    const std::string src = TTandor::QuoteIdent(sourceDialect, keys[k].FieldName);
    const std::string tgt = TTandor::QuoteIdent(targetDialect, keys[k].TargetName);
    const char* sep = k ? " AND " : "";
    // An update from key 5 to 6 gives source (ID='6'), target (ID='5') and new target (ID='6');
    // missing key texts become ''.
    SourceKeyCond += sep + fmt::sprintf("(%s='%s')", src, replType == 'D' ? o : n);
    TargetKeyCond += sep + fmt::sprintf("(%s='%s')", tgt, replType == 'I' ? n : o);
    NewTargetKeyCond += sep + fmt::sprintf("(%s='%s')", tgt, n);
  }
}

void TReplFieldDefs::BuildKeyParams(int sourceDialect, int targetDialect, std::string& targetCond,
                                    std::string& sourceCond, const std::string& prefix) const {
  targetCond.clear();
  sourceCond.clear();
  for (const auto& key : Keys()) {
    const std::string src = TTandor::QuoteIdent(sourceDialect, key.FieldName);
    const std::string tgt = TTandor::QuoteIdent(targetDialect, key.TargetName);
    if (!sourceCond.empty()) sourceCond += " AND ";
    sourceCond += fmt::sprintf("%s=:%s", src, src);
    if (!targetCond.empty()) targetCond += " AND ";
    // With prefix OLD_, key ID gives ID=:OLD_ID (names quoted for the dialect); source parameters
    // are named after the source field.
    targetCond +=
        fmt::sprintf("%s=:%s", tgt, TTandor::QuoteIdent(targetDialect, prefix + key.TargetName));
  }
}

void TReplFieldDefs::ResetMarks(int32_t mask) {
  // AND-ing with the mask keeps only its bits: mask kMarkSkip turns 259 into 256, and mask 0
  // resets every field to kMarkAssign.
  for (auto& arr : typed_)
    for (auto& f : arr) f.Mark &= mask;
}

bool TReplFieldDefs::IsAssignable(int fieldType, int position, char op) const {
  // Procedure targets take every field, and deletes are never refused; at() throws
  // std::out_of_range for a bad position.
  if (TargetType == 'P') return true;
  const TReplFieldItem& f = Typed(fieldType).at(static_cast<size_t>(position));
  if (op == 'I' && (f.Options & 1)) return false;
  if (op == 'U' && (f.Options & 2)) return false;
  return true;
}

}  // namespace tandor
