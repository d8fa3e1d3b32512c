#pragma once
// The data sets of the schema editor as stored: statements with markers,
// keys and sort tables, indexed by the editor's data set numbers.
#include <string>
#include <vector>

#include "RowSet.h"

namespace tandor::manager {

enum TEditorSet : int {
  dsDatabases,
  dsSchema,
  dsSchemaDB1,  // groups of the current schema
  dsSchemaDB2,  // databases of the current group
  dsRelations,
  dsFields,
  dsStatSchema,
  dsStatSchemaDB1,
  dsStatRelations,
  dsCount
};

// The definition of a data set.
const TDataSetDef& EditorDataSetDef(TEditorSet set);
// The master of a data set, dsCount when it has none.
TEditorSet EditorMaster(TEditorSet set);

// Sort table entry of a data set tag (1..7): captions for the order-by
// dialog and the column expressions of the ORDER BY.
struct TCustomSQLSort {
  std::string Captions;
  std::string Columns;
};
// REQUIRES: 1 <= tag <= 7.
const TCustomSQLSort& SortTable(int tag);

}  // namespace tandor::manager
