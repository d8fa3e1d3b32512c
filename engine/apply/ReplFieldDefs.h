#pragma once
// The definition of one relation prepared for one target: its fields split
// by field type (1 primary key, 2 foreign/required, 3 common), the order of
// the fields, the INSERT/UPDATE texts and the key conditions of the current
// record. A field is identified by its position in Order.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tandor {

class TReplCachedRelationItem;

struct TReplFieldItem {
  std::string FieldName;   // source field name
  std::string TargetName;  // target field or procedure parameter name
  int32_t FieldId = 0;
  int32_t Options = 0;  // field option bits
  int32_t Index = 0;    // position in the relation's field order
  int32_t Mark = 0;     // conflict state while one record is written
};

// Field marks of the extended conflict check: bit 8 skips the assignment,
// the low byte is the kind of conflict to report.
enum : int32_t {
  kMarkAssign = 0,
  kMarkRecordConflict = 2,
  kMarkFieldConflict = 3,
  kMarkSkip = 256,
  kMarkSkipFieldConflict = 259,
};

class TReplFieldDefs {
 public:
  // Fields of field type t are Typed(t), t = 1..3.
  std::vector<TReplFieldItem>& Typed(int fieldType) { return typed_.at(TypeIndex(fieldType)); }
  const std::vector<TReplFieldItem>& Typed(int fieldType) const {
    return typed_.at(TypeIndex(fieldType));
  }
  std::vector<TReplFieldItem>& Keys() { return typed_[0]; }
  const std::vector<TReplFieldItem>& Keys() const { return typed_[0]; }
  std::vector<TReplFieldItem>& ForeignFields() { return typed_[1]; }
  std::vector<TReplFieldItem>& CommonFields() { return typed_[2]; }

  // Field type and position in its typed array, per field in FIELDID order.
  std::vector<std::pair<uint8_t, int32_t>> Order;
  std::string RelationName;
  std::string TargetName;
  char TargetType = 'T';
  std::string SourceKeyCond;
  std::string TargetKeyCond;
  std::string NewTargetKeyCond;
  std::string InsertFields;
  std::string InsertParams;
  std::string UpdateSet;
  int32_t RelOptions = 0;

  // The item at field position i.
  TReplFieldItem& ItemAt(size_t position) {
    const auto& o = Order.at(position);
    return Typed(o.first).at(static_cast<size_t>(o.second));
  }
  const TReplFieldItem& ItemAt(size_t position) const {
    const auto& o = Order.at(position);
    return Typed(o.first).at(static_cast<size_t>(o.second));
  }

  void Build(const TReplCachedRelationItem& relation, int sourceDialect, int targetDialect);
  void BuildKeyConds(int sourceDialect, int targetDialect, const std::vector<std::string>& newKey,
                     const std::vector<std::string>& oldKey, char replType);
  void BuildKeyParams(int sourceDialect, int targetDialect, std::string& targetCond,
                      std::string& sourceCond, const std::string& prefix) const;
  void ResetMarks(int32_t mask);
  // Whether the field at position of the array of fieldType takes part in a
  // statement of operation op ('I', 'U', 'D').
  bool IsAssignable(int fieldType, int position, char op) const;

 private:
  // Field types outside 1..3 count as common fields.
  static size_t TypeIndex(int fieldType) {
    return fieldType >= 1 && fieldType <= 3 ? static_cast<size_t>(fieldType - 1) : 2;
  }
  std::array<std::vector<TReplFieldItem>, 3> typed_;
};

}  // namespace tandor
