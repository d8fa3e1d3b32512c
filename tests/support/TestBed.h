#pragma once
// Where the private Firebird of the test run lives, and temporary folders
// for test databases. Database tests run once against an embedded database
// (a local path) and once through the private server on loopback.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace tandor::test {

enum class Backend { Embedded, Server };

const char* BackendName(Backend b);
const std::vector<Backend>& AllBackends();

// Root folder of the private Firebird (environment TANDOR_TEST_ROOT).
std::filesystem::path Root();
// Port of the private server (environment TANDOR_TEST_PORT).
int Port();
// SYSDBA password of the private server, read from the root folder.
std::string SysdbaPassword();

// Connection string of a database file for the given backend.
std::string ConnectionString(Backend b, const std::filesystem::path& file);

// A fresh folder under the test root, removed with everything in it when
// the object goes out of scope.
class TempDir {
 public:
  explicit TempDir(const std::string& hint = "t");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace tandor::test

namespace tandor::test {
// Readable names of parameterized database tests.
inline void PrintTo(Backend b, std::ostream* os) { *os << BackendName(b); }
}  // namespace tandor::test
