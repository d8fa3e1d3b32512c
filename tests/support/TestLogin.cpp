#include "TestLogin.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "IBServices.h"
#include "TestBed.h"
#include "TestDatabase.h"
#include "text/Case.h"

namespace tandor::test {

namespace {

TIBService ServerService() {
  TIBService s;
  s.ServerName = "localhost/" + std::to_string(Port());
  s.Params = SysdbaParams();
  s.Attach();
  return s;
}

std::string UniqueName(const std::string& stem) {
  static std::atomic<int> counter{0};
  std::string name =
      text::Upper(stem) + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  if (name.size() > 31) throw std::invalid_argument("Test login name \"" + name + "\" is too long");
  return name;
}

}  // namespace

TestLogin::TestLogin(const std::string& stem, std::string password)
    : name_(UniqueName(stem)), password_(std::move(password)) {
  TIBService s = ServerService();
  TUserInfo user;
  user.UserName = name_;
  try {
    s.AddUser(user, password_);
  } catch (const EIBError&) {
    // Left behind by a killed test process that had the same id.
    s.ModifyUserPassword(name_, password_);
  }
}

TestLogin::~TestLogin() {
  try {
    ServerService().DeleteUser(name_);
  } catch (...) {
    // The server is gone or the user is: nothing to clean up.
  }
}

}  // namespace tandor::test
