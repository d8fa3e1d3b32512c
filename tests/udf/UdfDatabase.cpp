/*
 * Declares every function of the library in a fresh database under the "REPL$" prefix and offers
 * helpers to name and evaluate them. SetUp creates the database in a temporary directory; TearDown
 * drops it before the directory is removed.
 */
#include "UdfDatabase.h"

#include "core/Tandor.h"

namespace tandor::udf_test {

std::string DeclareStatement(const std::string& prefix, const TExternalFunction& f,
                             int varcharMax) {
  return "DECLARE EXTERNAL FUNCTION " +
         TTandor::QuoteIdent(3, ExternalFunctionName(prefix, f.EntryPoint)) + " " +
         ExternalFunctionBody(f, varcharMax);
}

void UdfDatabase::SetUp() {
  dir_ = std::make_unique<test::TempDir>("udf");
  db_ = FbSession::Create(ConnectionString(), "SYSDBA", test::SysdbaPassword());
  // Each function is declared in a statement of its own, with VARCHAR arguments and results
  // bounded by kVarcharMax.
  for (const TExternalFunction& f : ExternalFunctions())
    db_->Execute(DeclareStatement("REPL$", f, kVarcharMax));
}

void UdfDatabase::TearDown() {
  // Dropping first matters: the database file must be closed before its directory is deleted, and
  // db_ may be null if SetUp failed early.
  if (db_) db_->Drop();
  db_.reset();
  dir_.reset();
}

std::string UdfDatabase::F(const std::string& entryPoint) {
  return TTandor::QuoteIdent(3, ExternalFunctionName("REPL$", entryPoint));
}

std::string UdfDatabase::ConnectionString() const {
  return test::ConnectionString(GetParam(), dir_->path() / "udf.fdb");
}

Value UdfDatabase::Eval(const std::string& expression, const std::vector<Value>& params) {
  // RDB$DATABASE has exactly one row, so QueryRow yields one row whose single column is the
  // expression's value.
  const Row row = db_->QueryRow("SELECT " + expression + " FROM RDB$DATABASE", params);
  EXPECT_EQ(row.size(), 1u);
  return row.at(0);
}

}  // namespace tandor::udf_test
