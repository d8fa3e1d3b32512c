// Bad input through a real Firebird: foreign and truncated BLOB contents,
// NULL arguments, texts too long for a declaration, values out of range.
// Each gives a defined result or a clean statement error, and the server
// goes on serving. Also the privilege Firebird 3 requires for a capture
// trigger that calls the functions on behalf of another user.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "UdfDatabase.h"

namespace tandor::udf_test {
namespace {

using ::testing::HasSubstr;

class UdfRobustness : public UdfDatabase {
 protected:
  // The database still answers over a new attachment.
  void ExpectServing() {
    auto again = FbSession::Attach(ConnectionString(), "SYSDBA", test::SysdbaPassword());
    EXPECT_EQ(again->QueryRow("SELECT " + F("Bit_Or") + "(1, 2) FROM RDB$DATABASE")[0],
              Value(std::int64_t{3}));
  }

  void ExpectStatementError(const std::string& expression, const std::vector<Value>& params,
                            const std::string& message) {
    try {
      Eval(expression, params);
      ADD_FAILURE() << expression << " succeeded";
    } catch (const FbError& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
  }
};

TEST_P(UdfRobustness, ForeignAndTruncatedContentsHaveNoValue) {
  const Value foreign[] = {
      Blob{""},
      Blob{"42"},
      Blob{"2020-01-02 00:00:00"},
      Blob{std::string("\0I\1\2\3", 5)},                   // a cut integer
      Blob{std::string("\0D\0\0\0\0\0\0\xF0", 9)},         // a cut double
      Blob{std::string("\0T\1\0\0\0\0\x98\x7F\x33", 10)},  // time of day out of range
      Blob{std::string(100000, '\0')},
      Null{},
  };
  const std::string cast = "(CAST(? AS BLOB))";
  for (const Value& v : foreign) {
    SCOPED_TRACE(::testing::PrintToString(v));
    EXPECT_EQ(Eval(F("Blob_To_Integer") + cast, {v}), Value(std::int64_t{0}));
    EXPECT_EQ(Eval(F("Blob_To_Double") + cast, {v}), Value(0.0));
    EXPECT_EQ(Eval(F("Blob_To_TimeStamp") + cast, {v}), Value(Null{}));
  }
  // A value of another type is not converted.
  EXPECT_EQ(Eval(F("Blob_To_Double") + "(" + F("Integer_To_Blob") + "(5))"), Value(0.0));
  EXPECT_EQ(Eval(F("Blob_To_Integer") + "(" + F("Double_To_Blob") + "(5))"),
            Value(std::int64_t{0}));
  // Typed values begin with a zero byte and read as empty strings.
  EXPECT_EQ(Eval(F("Blob_To_String") + "(" + F("Integer_To_Blob") + "(5))"), Value(std::string()));
  EXPECT_EQ(Eval(F("Blob_To_String") + "(CAST(? AS BLOB))", {Blob{std::string("ab\0cd", 5)}}),
            Value(std::string("ab")));
  EXPECT_EQ(Eval(F("Blob_To_String") + "(CAST(? AS BLOB))", {Null{}}), Value(Null{}));
  ExpectServing();
}

TEST_P(UdfRobustness, NullArgumentsGiveDefinedResults) {
  // Firebird passes a NULL by reference as a zero value or an empty string.
  EXPECT_EQ(Eval(F("Bit_And") + "(NULL, 5)"), Value(std::int64_t{0}));
  EXPECT_EQ(Eval(F("Bit_Not") + "(NULL)"), Value(std::int64_t{-1}));
  EXPECT_EQ(Eval(F("String_Length") + "(NULL)"), Value(std::int64_t{0}));
  EXPECT_EQ(Eval(F("String_Copy") + "(NULL, NULL, NULL)"), Value(std::string()));
  EXPECT_EQ(Eval(F("Memo_Get_Line") + "(NULL, NULL)"), Value(std::string()));
  EXPECT_EQ(Eval(F("Blob_To_Integer") + "(" + F("Integer_To_Blob") + "(NULL))"),
            Value(std::int64_t{0}));
  EXPECT_EQ(Eval(F("Blob_Length") + "(" + F("String_To_Blob") + "(NULL))"), Value(std::int64_t{0}));
  EXPECT_EQ(Eval(F("Cmp_Blobs") + "(NULL, NULL)"), Value(std::int64_t{1}));
  ExpectServing();
}

TEST_P(UdfRobustness, OutOfRangeArgumentsGiveEmptyResults) {
  EXPECT_EQ(Eval(F("String_Copy") + "('abc', -2147483648, 2147483647)"), Value(std::string("abc")));
  EXPECT_EQ(Eval(F("String_Copy") + "('abc', 2147483647, 2147483647)"), Value(std::string()));
  EXPECT_EQ(Eval(F("String_Copy") + "('abc', 1, -1)"), Value(std::string()));
  EXPECT_EQ(Eval(F("Memo_Get_Line") + "(CAST(? AS BLOB), -1)", {Blob{"a\nb"}}),
            Value(std::string()));
  EXPECT_EQ(Eval(F("Memo_Get_Line") + "(CAST(? AS BLOB), 2147483647)", {Blob{"a\nb"}}),
            Value(std::string()));
  ExpectServing();
}

TEST_P(UdfRobustness, TextsLongerThanTheDeclarationFailTheStatement) {
  // Longer than any declaration: the engine reports the truncation.
  ExpectStatementError(F("Blob_To_String") + "(CAST(? AS BLOB))", {Blob{std::string(40000, 'L')}},
                       "string right truncation");
  ExpectStatementError(F("Memo_Get_Line") + "(CAST(? AS BLOB), 1)",
                       {Blob{std::string(40000, 'L') + "\nshort"}}, "string right truncation");
  // A database whose server accepts shorter VARCHARs declares shorter strings.
  for (const TExternalFunction& f : ExternalFunctions())
    db_->Execute(DeclareStatement("S2K$", f, 2000));
  EXPECT_EQ(Eval("\"S2K$BLOB_TO_STRING\"(\"S2K$STRING_TO_BLOB\"(CAST(? AS VARCHAR(2000))))",
                 {std::string(2000, 's')}),
            Value(std::string(2000, 's')));
  ExpectStatementError("\"S2K$STRING_TO_BLOB\"(CAST(? AS VARCHAR(2001)))", {std::string(2001, 's')},
                       "string right truncation");
  ExpectStatementError("\"S2K$BLOB_TO_STRING\"(CAST(? AS BLOB))", {Blob{std::string(2001, 's')}},
                       "string right truncation");
  ExpectServing();
}

TEST_P(UdfRobustness, ABigintBeyond32BitsFailsTheIntegerConversion) {
  // Integer_To_Blob is declared with a 32-bit argument.
  ExpectStatementError(F("Integer_To_Blob") + "(CAST(? AS BIGINT))", {std::int64_t{3000000000}},
                       "numeric overflow");
  ExpectServing();
}

// Firebird 3 checks EXECUTE on an external function for the routine that
// calls it: a capture trigger fired by an ordinary user fails without it,
// and works once the trigger holds the privilege.
TEST_P(UdfRobustness, ATriggerCallingAFunctionNeedsTheExecutePrivilege) {
  std::random_device rd;
  const std::string user = fmt::format("TANDOR_UDF_{}", rd() % 1000000);
  const std::string password = "pw" + std::to_string(rd() % 100000);
  const bool server = GetParam() == test::Backend::Server;
  if (server) db_->Execute(fmt::format("CREATE USER {} PASSWORD '{}'", user, password));
  struct DropUser {
    FbSession* db;
    std::string user;
    bool active;
    ~DropUser() {
      if (active) try {
          db->Execute("DROP USER " + user);
        } catch (const FbError&) {
        }
    }
  } dropUser{db_.get(), user, server};

  db_->Execute("CREATE TABLE APP (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(20))");
  db_->Execute("CREATE TABLE LOGGED (DATA BLOB)");
  db_->Execute("CREATE TRIGGER TG_APP FOR APP AFTER INSERT AS BEGIN INSERT INTO LOGGED VALUES (" +
               F("String_To_Blob") + "(NEW.S)); END");
  db_->Execute("GRANT ALL ON APP TO " + user);
  db_->Execute("GRANT INSERT ON LOGGED TO TRIGGER TG_APP");
  auto app = FbSession::Attach(ConnectionString(), user, password);
  try {
    app->Execute("INSERT INTO APP VALUES (1, 'x')");
    ADD_FAILURE() << "insert without the privilege succeeded";
  } catch (const FbError& e) {
    EXPECT_THAT(e.what(), HasSubstr("EXECUTE"));
  }
  db_->Execute("GRANT EXECUTE ON FUNCTION " + F("String_To_Blob") + " TO TRIGGER TG_APP");
  app = FbSession::Attach(ConnectionString(), user, password);
  app->Execute("INSERT INTO APP VALUES (2, 'y')");
  app.reset();
  EXPECT_EQ(db_->QueryRow("SELECT " + F("Blob_To_String") + "(DATA) FROM LOGGED")[0],
            Value(std::string("y")));
}

INSTANTIATE_TEST_SUITE_P(Backends, UdfRobustness, ::testing::ValuesIn(test::AllBackends()));

}  // namespace
}  // namespace tandor::udf_test
