#pragma once
// A minimal client session over the Firebird object API for the tests of
// the external-function library: create or attach a database, run
// statements with parameters, fetch rows. Values are read and written in
// a few plain forms (integers widened to 64 bits, floating values as
// double, text and BLOB contents as bytes, dates and times as Stamp).
// Every call runs in a transaction of its own that is committed at the end.
#include <ibase.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace tandor::udf_test {

struct Null {
  bool operator==(const Null&) const = default;
};
// Contents of a BLOB (as a parameter: a BLOB created with these bytes).
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

// A TIMESTAMP (DATE and TIME columns are read as TIMESTAMP too).
struct Stamp {
  ISC_DATE date = 0;  // days since 17 November 1858
  ISC_TIME time = 0;  // 1/10000 s since midnight
  bool operator==(const Stamp&) const = default;
};

// Text parameters travel as VARCHAR in character set NONE, byte for byte.
using Value = std::variant<Null, std::int64_t, double, std::string, Blob, Stamp>;
using Row = std::vector<Value>;

class FbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FbSession {
 public:
  static std::unique_ptr<FbSession> Create(const std::string& database, const std::string& user,
                                           const std::string& password);
  static std::unique_ptr<FbSession> Attach(const std::string& database, const std::string& user,
                                           const std::string& password);
  ~FbSession();
  FbSession(const FbSession&) = delete;
  FbSession& operator=(const FbSession&) = delete;

  void Execute(const std::string& sql, const std::vector<Value>& params = {});
  std::vector<Row> Query(const std::string& sql, const std::vector<Value>& params = {});
  // The only row of the result; FbError when there is not exactly one.
  Row QueryRow(const std::string& sql, const std::vector<Value>& params = {});
  // Drops the database; the session is closed afterwards.
  void Drop();

  struct Impl;

 private:
  explicit FbSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandor::udf_test
