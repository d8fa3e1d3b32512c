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

std::filesystem::path Root() {
  const char* r = std::getenv("TANDOR_TEST_ROOT");
  if (!r || !*r) throw std::runtime_error("TANDOR_TEST_ROOT is not set: run the tests through ctest");
  return r;
}

int Port() {
  const char* p = std::getenv("TANDOR_TEST_PORT");
  if (!p || !*p) throw std::runtime_error("TANDOR_TEST_PORT is not set: run the tests through ctest");
  return std::atoi(p);
}

std::string SysdbaPassword() {
  std::ifstream in(Root() / "sysdba.password");
  std::string pw;
  if (!std::getline(in, pw)) throw std::runtime_error("test bed password file missing");
  return pw;
}

std::string ConnectionString(Backend b, const std::filesystem::path& file) {
  if (b == Backend::Embedded) return file.string();
  return "localhost/" + std::to_string(Port()) + ":" + file.string();
}

TempDir::TempDir(const std::string& hint) {
  std::random_device rd;
  const auto base = Root() / "data";
  for (;;) {
    auto p = base / (hint + "-" + std::to_string(rd()));
    if (std::filesystem::create_directories(p)) {
      path_ = p;
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tandor::test
