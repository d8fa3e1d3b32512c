#pragma once
// A fresh database, embedded or through the private server, in which the
// functions of the library are declared as deployment declares them, from
// the engine's own declaration texts (ExternalFunctions()).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FbSession.h"
#include "TestBed.h"
#include "deployment/ReplObjectText.h"

namespace tandor::udf_test {

// "DECLARE EXTERNAL FUNCTION" statement of one function, with the prefix.
std::string DeclareStatement(const std::string& prefix, const TExternalFunction& f, int varcharMax);

class UdfDatabase : public ::testing::TestWithParam<test::Backend> {
 public:
  static constexpr int kVarcharMax = 32765;

  // Quoted name of the declared function for an entry point, e.g.
  // F("Blob_To_Integer") is "REPL$BLOB_TO_INTEGER" in double quotes.
  static std::string F(const std::string& entryPoint);

 protected:
  void SetUp() override;
  void TearDown() override;

  std::string ConnectionString() const;
  // One value of "SELECT <expression> FROM RDB$DATABASE".
  Value Eval(const std::string& expression, const std::vector<Value>& params = {});

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<FbSession> db_;
};

}  // namespace tandor::udf_test
