#pragma once
// Starting a utility as a child process, and private temporary folders for
// the files exchanged with it.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tandor {

// A folder only this user can enter ("tandor." + random part in the
// temporary folder), removed with everything in it on destruction. Files
// made inside cannot be planted or replaced by other users, unlike a name
// in the shared temporary folder that has to be free for the utility.
class TPrivateTempDir {
 public:
  TPrivateTempDir();  // raises std::system_error when it cannot be made
  ~TPrivateTempDir();
  TPrivateTempDir(const TPrivateTempDir&) = delete;
  TPrivateTempDir& operator=(const TPrivateTempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs program with the argument vector (no shell takes part), the
// process's environment plus the given NAME/VALUE pairs (replacing
// variables of the same name), standard input from /dev/null. Waits for the
// end and returns the wait status (see sys/wait.h). A program without "/"
// is searched on PATH. Raises std::system_error naming the program when it
// cannot be started.
int RunProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::pair<std::string, std::string>>& environment);

}  // namespace tandor
