#pragma once
// Runs the command-line tool as a shell would and collects what it prints.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace tandor::test {

struct Result {
  int status = -1;
  std::string out;  // standard output and error together
};

inline Result RunTandor(const std::string& args) {
  const std::string cmd = std::string(TANDOR_BINARY) + " " + args + " 2>&1";
  Result r;
  FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace tandor::test
