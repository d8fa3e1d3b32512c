#include "UdfDatabase.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cctype>

namespace tandor::udf_test {

const Declaration kDeclarations[21] = {
    {"NowUTC", "returns TimeStamp free_it"},
    {"Cmp_Blobs", "blob,blob returns integer by value"},
    {"Integer_To_Blob", "integer,blob returns parameter 2"},
    {"Double_To_Blob", "double precision,blob returns parameter 2"},
    {"TimeStamp_To_Blob", "timestamp,blob returns parameter 2"},
    {"String_To_Blob", "CSTRING(%d),blob returns parameter 2"},
    {"Blob_To_Integer", "blob returns integer by value"},
    {"Blob_To_Double", "blob returns double precision by value"},
    {"Blob_To_TimeStamp", "blob returns TimeStamp free_it"},
    {"Blob_To_String", "blob returns CSTRING(%d) free_it"},
    {"Blob_Length", "blob returns integer by value"},
    {"Concat_Blobs", "blob,blob,blob returns parameter 3"},
    {"String_Length", "CSTRING(%d) returns integer by value"},
    {"String_Copy", "CSTRING(%d),integer,integer returns CSTRING(%d) free_it"},
    {"Memo_Line_Count", "blob returns integer by value"},
    {"Memo_Get_Line", "blob,integer returns CSTRING(%d) free_it"},
    {"Bit_And", "integer,integer returns integer by value"},
    {"Bit_Or", "integer,integer returns integer by value"},
    {"Bit_Xor", "integer,integer returns integer by value"},
    {"Bit_Not", "integer returns integer by value"},
    {"Double_To_Key", "double precision null returns CSTRING(32) free_it"},
};

namespace {
std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}
}  // namespace

std::string DeclareStatement(const std::string& prefix, const Declaration& d, int varcharMax) {
  // Every %d of a text takes the same length (at most two occur).
  const std::string text = fmt::sprintf(d.text, varcharMax, varcharMax);
  return fmt::format("DECLARE EXTERNAL FUNCTION \"{}{}\" {} ENTRY_POINT '{}' MODULE_NAME 'tandor'",
                     prefix, Upper(d.entryPoint), text, d.entryPoint);
}

void UdfDatabase::SetUp() {
  dir_ = std::make_unique<test::TempDir>("udf");
  db_ = FbSession::Create(ConnectionString(), "SYSDBA", test::SysdbaPassword());
  for (const Declaration& d : kDeclarations)
    db_->Execute(DeclareStatement("REPL$", d, kVarcharMax));
}

void UdfDatabase::TearDown() {
  if (db_) db_->Drop();
  db_.reset();
  dir_.reset();
}

std::string UdfDatabase::F(const std::string& entryPoint) {
  return "\"REPL$" + Upper(entryPoint) + "\"";
}

std::string UdfDatabase::ConnectionString() const {
  return test::ConnectionString(GetParam(), dir_->path() / "udf.fdb");
}

Value UdfDatabase::Eval(const std::string& expression, const std::vector<Value>& params) {
  const Row row = db_->QueryRow("SELECT " + expression + " FROM RDB$DATABASE", params);
  EXPECT_EQ(row.size(), 1u);
  return row.at(0);
}

}  // namespace tandor::udf_test
