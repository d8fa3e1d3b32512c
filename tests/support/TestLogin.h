#pragma once
// A login of the private server for one test. Users live in the server's
// security database, which every test process of a parallel run shares: a
// user that two tests create, drop or give different passwords breaks the
// other test's connections. Each login therefore gets a name no other
// running test process uses: the stem, the process id and a counter
// ("REPL_4711_1"; upper case, as the server reports unquoted names). On the
// server backend it is created with its password and deleted when the
// object goes; the embedded engine takes any name, so nothing is created.
#include <string>

#include "TestBed.h"

namespace tandor::test {

class TestLogin {
 public:
  TestLogin(Backend backend, const std::string& stem, std::string password);
  ~TestLogin();
  TestLogin(const TestLogin&) = delete;
  TestLogin& operator=(const TestLogin&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& Password() const { return password_; }
  // The name between single quotes, for SQL texts.
  std::string Quoted() const { return "'" + name_ + "'"; }

 private:
  Backend backend_;
  std::string name_;
  std::string password_;
};

}  // namespace tandor::test
