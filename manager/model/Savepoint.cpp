#include "Savepoint.h"

#include "IBSQL.h"
#include "IBTransaction.h"

namespace tandor::manager {

TSavepoint::TSavepoint(TIBDatabase& db, TIBTransaction& tr, std::string name)
    : db_(db), tr_(tr), name_(std::move(name)) {
  if (!tr_.InTransaction()) tr_.StartTransaction();
  Run("SAVEPOINT " + name_);
}

TSavepoint::~TSavepoint() {
  if (done_) return;
  try {
    Run("ROLLBACK TO SAVEPOINT " + name_);
  } catch (...) {
    // The transaction is gone with the connection; nothing is left to undo.
  }
}

void TSavepoint::Release() {
  Run("RELEASE SAVEPOINT " + name_);
  done_ = true;
}

void TSavepoint::Run(const std::string& sql) {
  TIBSQL q(&db_, &tr_);
  q.ParamCheck = false;
  q.SetSQL(sql);
  q.ExecQuery();
}

}  // namespace tandor::manager
