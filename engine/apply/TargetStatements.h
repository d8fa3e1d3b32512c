#pragma once
// The statements the database writer keeps per relation; shared by the
// files that define the writer (TargetDatabaseIB.cpp, TargetTable.cpp).
#include <memory>
#include <string>
#include <vector>

#include "IBSQL.h"
#include "IBStoredProc.h"
#include "apply/TargetDatabase.h"

namespace tandor {

// Statements of one relation, prepared on first use and reused for every
// record of the relation. Key conditions take the key values as parameters
// "#K1", "#K2", ... so the texts never change between records.
struct TReplTargetDatabase_IB::RelationStatements {
  RelationStatements(TIBDatabase* db, TIBTransaction* tr)
      : select(db, tr), insert(db, tr), update(db, tr), del(db, tr) {}
  TIBSQL select, insert, update, del;
  std::unique_ptr<TIBStoredProc> proc;
  bool hasUpdate = false;
  std::vector<std::string> keyParams;    // per key field
  std::vector<std::string> fieldParams;  // per field position: parameter name of its target field
};

}  // namespace tandor
