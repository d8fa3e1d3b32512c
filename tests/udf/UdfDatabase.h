#pragma once
// A fresh database, embedded or through the private server, in which the
// 21 functions of the library are declared the way deployment declares
// them: name "REPL$" + entry point in upper case, the declaration text with
// every %d replaced by the VARCHAR maximum, module 'tandor'.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FbSession.h"
#include "TestBed.h"

namespace tandor::udf_test {

struct Declaration {
  const char* entryPoint;
  const char* text;
};
// The 21 entry points with their declaration texts, in declaration order.
extern const Declaration kDeclarations[21];

// "DECLARE EXTERNAL FUNCTION" statement of one entry point.
std::string DeclareStatement(const std::string& prefix, const Declaration& d, int varcharMax);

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
