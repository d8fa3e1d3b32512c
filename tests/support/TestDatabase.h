#pragma once
// A fresh database for one test, on the embedded engine or through the
// private server, created in a temporary folder and dropped afterwards.
#include <memory>
#include <string>

#include "IBDatabase.h"
#include "IBTransaction.h"
#include "TestBed.h"

namespace tandor::test {

class TestDatabase {
 public:
  explicit TestDatabase(Backend backend, int dialect = 3, const std::string& charset = "NONE");
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  TIBDatabase& db() { return *db_; }
  TIBTransaction& tr() { return *tr_; }
  Backend backend() const { return backend_; }
  const std::string& connectionString() const { return db_->DatabaseName; }
  std::filesystem::path file() const { return dir_.path() / "test.fdb"; }
  const TempDir& dir() const { return dir_; }

  // Runs one statement in its own transaction (no parameter parsing).
  void Exec(const std::string& sql);
  // Opens a second connection to the same database with the same login.
  std::unique_ptr<TIBDatabase> Connect() const;

 private:
  Backend backend_;
  TempDir dir_;
  std::unique_ptr<TIBDatabase> db_;
  std::unique_ptr<TIBTransaction> tr_;
};

// Rows of a query as lines of comma-separated values ("<null>" for NULL),
// read in a transaction of their own.
std::string QueryRows(TIBDatabase& db, const std::string& sql);

// Parameter lines of the SYSDBA login of the test bed.
std::vector<std::string> SysdbaParams();

}  // namespace tandor::test
