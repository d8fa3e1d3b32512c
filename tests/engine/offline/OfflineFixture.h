/*
 * Builds package test inputs in memory: a cached relation whose fields get ids 1, 2, 3 in spec
 * order, and a record buffer whose encoded values are found through a per-position offset table.
 */
#pragma once
// Cached relations and offline records built in memory for package tests.
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "configuration/CachedSchema.h"
#include "encoding/PackageValue.h"
#include "offline/ReplLogRecordOffline.h"

namespace tandor::test {

struct PkgFieldSpec {
  const char* name;
  uint8_t fieldType;
  int32_t options = 0;
};

inline std::unique_ptr<TReplCachedRelationItem> MakeRelation(
    int32_t id, const std::string& name, const std::vector<PkgFieldSpec>& fields) {
  auto rel = std::make_unique<TReplCachedRelationItem>(id);
  rel->RelationName = name;
  rel->TargetName = name;
  rel->TargetType = 'T';
  // Field ids follow the order of the specs, starting at 1.
  int32_t fieldId = 1;
  for (const PkgFieldSpec& f : fields) {
    auto item = std::make_unique<TReplCachedFieldItem>(fieldId++);
    item->FieldName = f.name;
    item->TargetName = f.name;
    item->FieldType = f.fieldType;
    item->Options = f.options;
    rel->Fields.AddSorted(std::move(item));
  }
  return rel;
}

// Encoded values at field positions of a record buffer.
struct PosValue {
  int position;
  Variant value;
  uint8_t dataType;
};

inline void FillBuffer(TReplOffRecordBuffer& buffer, int fieldCount,
                       const std::vector<PosValue>& values) {
  buffer.Stream = std::make_unique<TMemoryStream>();
  buffer.Utf8 = true;
  // Offset -1 marks a position without a value: with three fields and a value only at position 1
  // the table is {-1, 0, -1}.
  buffer.Offsets.assign(static_cast<size_t>(fieldCount), -1);
  for (const PosValue& v : values) {
    // The offset is taken before writing, so it points at the start of that value; positions must
    // be below fieldCount.
    buffer.Offsets[static_cast<size_t>(v.position)] = buffer.Stream->Position();
    WriteValue(*buffer.Stream, v.value, v.dataType);
  }
}

}  // namespace tandor::test
