#pragma once
// A login of the private server for one test. Users live in the server's
// security database, which every test process of a parallel run shares: a
// user that two tests create, drop or give different passwords breaks the
// other test's connections. Each login therefore gets a name no other
// running test process uses: the stem, the process id and a counter
// ("REPL_4711_1"; upper case, as the server reports unquoted names). It is
// created on the private server with its password and deleted when the
// object goes, for the embedded backend too: the embedded engine takes any
// name, but an embedded attach that fails is tried once more through the
// server (the client's loopback provider), which makes an unknown login
// wait before it refuses it.
#include <string>

namespace tandor::test {

class TestLogin {
 public:
  TestLogin(const std::string& stem, std::string password);
  ~TestLogin();
  TestLogin(const TestLogin&) = delete;
  TestLogin& operator=(const TestLogin&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& Password() const { return password_; }
  // The name between single quotes, for SQL texts.
  std::string Quoted() const { return "'" + name_ + "'"; }

 private:
  std::string name_;
  std::string password_;
};

}  // namespace tandor::test
