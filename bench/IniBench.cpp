// Load and lookup time of the settings file for large files: N keys in one
// section, and N sections of one key each (the shape of many tasks). Prints
// one line per shape; the time should grow in step with N.
//
//   tandor_bench_ini [N]   (default 100000; also runs N/10 for comparison)
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "IniFile.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void Measure(const fs::path& file, const char* shape, long n, bool sections) {
  {
    std::ofstream out(file, std::ios::trunc);
    if (sections) {
      for (long i = 0; i < n; ++i) out << "[Tandor.Task.T" << i << "]\nIndex=" << i << "\n";
    } else {
      out << "[Tandor]\n";
      for (long i = 0; i < n; ++i) out << "Key" << i << "=" << i << "\n";
    }
  }
  const auto t0 = Clock::now();
  const tandor::TIniFile ini(file.string());
  const double load = Seconds(t0);
  const auto t1 = Clock::now();
  long sum = 0;
  for (long i = 0; i < n; ++i)
    sum += sections ? ini.ReadInteger(fmt::format("Tandor.Task.T{}", i), "Index", 0)
                    : ini.ReadInteger("Tandor", fmt::format("Key{}", i), 0);
  const double reads = Seconds(t1);
  if (sum != n * (n - 1) / 2) {
    fmt::print(stderr, "wrong values read back from {}\n", file.string());
    std::exit(1);
  }
  fmt::print("{:>8} {:<9} load {:8.3f} s   read every one {:8.3f} s   ({} bytes)\n", n, shape, load,
             reads, fs::file_size(file));
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 100000;
  if (n < 10) {
    fmt::print(stderr, "usage: tandor_bench_ini [N >= 10]\n");
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / fmt::format("tandor-ini-bench-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path file = dir / "TANDOR.ini";
  for (const long count : {n / 10, n}) {
    Measure(file, "keys", count, false);
    Measure(file, "sections", count, true);
  }
  fs::remove_all(dir);
  return 0;
}
