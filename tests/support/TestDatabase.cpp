/*
 * Gives each test its own database file in a TempDir, created with the SYSDBA login and dropped in
 * the destructor. One long-lived transaction serves as the default for the connection. Exec and
 * QueryRows each run in a short transaction of their own that they commit. Connect opens a second
 * attachment with the same name, login and dialect.
 */
#include "TestDatabase.h"

#include "IBSQL.h"

namespace tandor::test {

std::vector<std::string> SysdbaParams() {
  return {"user_name=SYSDBA", "password=" + SysdbaPassword()};
}

TestDatabase::TestDatabase(Backend backend, int dialect, const std::string& charset)
    : backend_(backend), dir_("db") {
  db_ = std::make_unique<TIBDatabase>();
  db_->DatabaseName = ConnectionString(backend, file());
  db_->Params = SysdbaParams();
  db_->SQLDialect = dialect;
  // The page size is 4096 bytes, and charset is the database's default character set.
  db_->CreateDatabase(4096, charset);
  tr_ = std::make_unique<TIBTransaction>(
      db_.get(), std::vector<std::string>{"write", "read_committed", "rec_version", "wait"});
  db_->DefaultTransaction = tr_.get();
}

TestDatabase::~TestDatabase() {
  try {
    // The default transaction is ended and the connection reopened if a test closed it, because
    // dropping needs an open attachment.
    if (tr_->InTransaction()) tr_->Rollback();
    if (!db_->Connected()) db_->Open();
    db_->DropDatabase();
  } catch (...) {
    // The folder is removed anyway.
  }
}

void TestDatabase::Exec(const std::string& sql) {
  TIBTransaction t(db_.get(), {"write", "read_committed", "rec_version", "wait"});
  t.StartTransaction();
  TIBSQL q(db_.get(), &t);
  q.ParamCheck = false;
  q.SetSQL(sql);
  q.ExecQuery();
  q.Close();
  // Committing makes the statement's effect visible to later transactions and to other
  // connections.
  t.Commit();
}

std::string QueryRows(TIBDatabase& db, const std::string& sql) {
  // A read-only nowait transaction, committed after the rows are read.
  TIBTransaction tr(&db, {"read", "read_committed", "rec_version", "nowait"});
  tr.StartTransaction();
  TIBSQL q(&db, &tr);
  q.SetSQL(sql);
  q.ExecQuery();
  std::string out;
  for (; !q.Eof(); q.Next()) {
    for (size_t i = 0; i < q.FieldCount(); ++i) {
      if (i) out += ",";
      // A row 1, NULL, x becomes the line "1,<null>,x".
      out += q.Fields(i).IsNull() ? std::string("<null>") : q.Fields(i).AsString();
    }
    out += "\n";
  }
  q.Close();
  tr.Commit();
  return out;
}

std::unique_ptr<TIBDatabase> TestDatabase::Connect() const {
  auto d = std::make_unique<TIBDatabase>();
  d->DatabaseName = db_->DatabaseName;
  // The copied Params include the SYSDBA password line.
  d->Params = db_->Params;
  d->SQLDialect = db_->SQLDialect;
  d->Open();
  return d;
}

}  // namespace tandor::test
