/*
 * Locates the test bed from environment variables with compiled defaults, and sets the Firebird
 * client environment once during static initialization. Root, Port and SysdbaPassword read the
 * environment or the password file again on every call. TempDir creates a randomly named folder
 * under Root()/data and removes it with its contents.
 */
#include "TestBed.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace tandor::test {

const char* BackendName(Backend b) { return b == Backend::Embedded ? "Embedded" : "Server"; }

const std::vector<Backend>& AllBackends() {
  static const std::vector<Backend> all{Backend::Embedded, Backend::Server};
  return all;
}

namespace {
std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return v && *v ? v : fallback;
}

// The client library reads FIREBIRD when it first loads the engine: point
// it at the private root before any test touches a database.
const bool kEnvironmentReady = [] {
  const std::string root = EnvOr("TANDOR_TEST_ROOT", TANDOR_TEST_ROOT_DEFAULT);
  // Overwrite flag 0: values already in the environment win. The root is written back so that
  // later getenv calls agree with Root().
  setenv("TANDOR_TEST_ROOT", root.c_str(), 0);
  setenv("FIREBIRD", root.c_str(), 0);
  setenv("FIREBIRD_LOCK", (root + "/lock").c_str(), 0);
  return true;
}();
}  // namespace

std::filesystem::path Root() { return EnvOr("TANDOR_TEST_ROOT", TANDOR_TEST_ROOT_DEFAULT); }

// atoi gives 0 for text that is not a number, without an error.
int Port() { return std::atoi(EnvOr("TANDOR_TEST_PORT", TANDOR_TEST_PORT_DEFAULT).c_str()); }

std::string SysdbaPassword() {
  std::ifstream in(Root() / "sysdba.password");
  std::string pw;
  // Only the first line is the password. A missing or empty file throws.
  if (!std::getline(in, pw)) throw std::runtime_error("test bed password file missing");
  return pw;
}

std::string ConnectionString(Backend b, const std::filesystem::path& file) {
  if (b == Backend::Embedded) return file.string();
  // Port 3051 and file /r/data/db-5/test.fdb give "localhost/3051:/r/data/db-5/test.fdb".
  return "localhost/" + std::to_string(Port()) + ":" + file.string();
}

TempDir::TempDir(const std::string& hint) {
  std::random_device rd;
  const auto base = Root() / "data";
  for (;;) {
    auto p = base / (hint + "-" + std::to_string(rd()));
    // create_directories returns false when the folder already exists, so a name collision draws
    // another number. It also creates the data folder on first use, and its errors propagate as
    // exceptions.
    if (std::filesystem::create_directories(p)) {
      path_ = p;
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tandor::test
