/*
 * Creates a uniquely named folder under the system temp directory with mkdtemp and throws if that
 * fails. File joins a name onto it, and the destructor removes the folder with everything inside
 * it, ignoring errors through the error_code overload. Copying is deleted, so only one object ever
 * removes a given folder.
 */
#pragma once
// A private temporary folder, removed with its content.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, which is why it is given the string's
    // writable buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tandor-log-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& aName) const { return (path_ / aName).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};
