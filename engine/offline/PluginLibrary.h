#pragma once
// A shared library loaded by file name, and the folder plug-ins are found
// in. Owns the dlopen handle; move-only. Used by one thread at a time.
#include <string>

#include "plugins/TandorPlugin.h"

class TStream;

namespace tandor {

class TPluginLibrary {
 public:
  // Raises std::runtime_error with dlerror's text when the file cannot be
  // loaded; callers turn it into their own message.
  explicit TPluginLibrary(const std::string& path);
  ~TPluginLibrary();
  TPluginLibrary(TPluginLibrary&& other) noexcept;
  TPluginLibrary& operator=(TPluginLibrary&&) = delete;
  TPluginLibrary(const TPluginLibrary&) = delete;
  TPluginLibrary& operator=(const TPluginLibrary&) = delete;

  // Raises ETandorError "Entry point \"%s\" not found in library \"%s\"".
  void* Symbol(const char* name) const;
  template <class F>
  F Entry(const char* name) const {
    return reinterpret_cast<F>(Symbol(name));
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  void* handle_ = nullptr;
};

// The folder of transfer and encoder libraries, ending with "/": the one set
// last, else the installed plug-in folder (lib/tandor/plugins beside the
// programs' bin folder) when it exists, else the program's folder.
// Process-wide; safe from any thread.
std::string PluginFolder();
void SetPluginFolder(const std::string& folder);  // empty: the default folder

// PluginFolder() + prefix + name + ".150.so". Raises ETandorError when name
// holds a path delimiter or is empty: names come from configuration and from
// received packages and must not reach files outside the folder.
std::string PluginFileName(const std::string& prefix, const std::string& name);

// A TandorStream over a TStream for one call; exceptions of the stream become
// error results.
class TStreamBridge {
 public:
  explicit TStreamBridge(TStream& stream);
  TandorStream* get() { return &api_; }

 private:
  TandorStream api_;
};

}  // namespace tandor
