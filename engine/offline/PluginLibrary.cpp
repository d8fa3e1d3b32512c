/*
 * Loads shared libraries with dlopen and resolves their entry points by name, keeps the
 * process-wide folder that plug-ins are loaded from, and builds plug-in file names inside it. It
 * also gives a TStream to plug-in code as a table of C callbacks. The folder is guarded by a
 * mutex. Every callback turns any exception into a -1 result, so no exception escapes through the
 * plug-in's C call.
 */
#include "offline/PluginLibrary.h"

#include <dlfcn.h>
#include <fmt/printf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>

#include "core/TandorError.h"
#include "logging/Stream.h"

namespace tandor {

// RTLD_NOW resolves every undefined symbol at load time, so a library with a missing dependency
// fails here and not at its first call. When dlerror gives no text, the path becomes the message.
TPluginLibrary::TPluginLibrary(const std::string& path) : path_(path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* err = dlerror();
    throw std::runtime_error(err ? err : path);
  }
}

TPluginLibrary::~TPluginLibrary() {
  if (handle_) dlclose(handle_);
}

// The moved-from object is left with a null handle, so its destructor does not dlclose the library
// this object now owns.
TPluginLibrary::TPluginLibrary(TPluginLibrary&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = nullptr;
}

void* TPluginLibrary::Symbol(const char* name) const {
  // Clears any earlier dlerror state before the lookup.
  dlerror();
  void* p = dlsym(handle_, name);
  if (!p)
    TandorError(fmt::sprintf("Entry point \"%s\" not found in library \"%s\"", name, path_),
                ekError);
  return p;
}

namespace {

std::mutex folderMutex;
std::string folder;  // guarded by folderMutex

// readlink does not add a terminator, so the buffer is cut to n bytes; "/opt/x/bin/prog" gives
// "/opt/x/bin/".
std::string ProgramFolder() {
  std::string buf(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return "./";
  buf.resize(static_cast<size_t>(n));
  return buf.substr(0, buf.rfind('/') + 1);
}

}  // namespace

// The installed layout: the plug-in folder relative to the programs' folder.
#ifndef TANDOR_PLUGIN_RELATIVE_DIR
#define TANDOR_PLUGIN_RELATIVE_DIR "../lib/tandor/plugins"
#endif

// The lock is released before the default is worked out, and the default is not stored, so it is
// computed again on each call.
std::string PluginFolder() {
  {
    std::lock_guard lock(folderMutex);
    if (!folder.empty()) return folder;
  }
  const std::string program = ProgramFolder();
  // With the default macro this is "/opt/x/bin/" + "../lib/tandor/plugins/".
  const std::string installed = program + TANDOR_PLUGIN_RELATIVE_DIR "/";
  struct stat st {};
  if (::stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return installed;
  return program;
}

void SetPluginFolder(const std::string& f) {
  std::lock_guard lock(folderMutex);
  folder = f;
  // "/plugins" becomes "/plugins/", so names can be appended directly; an empty string stays empty
  // and selects the default.
  if (!folder.empty() && folder.back() != '/') folder += '/';
}

std::string PluginFileName(const std::string& prefix, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    TandorError(fmt::sprintf("Bad library name \"%s\"", name), ekError);
  // For example, prefix "transfer_" and name "ftp" give folder + "transfer_ftp.150.so".
  return PluginFolder() + prefix + name + ".150.so";
}

// ------------------------------------------------------------ streams

namespace {

TStream& S(void* context) { return *static_cast<TStream*>(context); }

int64_t BridgeRead(void* context, void* buffer, int64_t count) {
  try {
    if (count < 0) return -1;
    return static_cast<int64_t>(S(context).Read(buffer, static_cast<size_t>(count)));
  } catch (...) {
    return -1;
  }
}

int64_t BridgeWrite(void* context, const void* buffer, int64_t count) {
  try {
    if (count < 0) return -1;
    S(context).Write(buffer, static_cast<size_t>(count));
    return count;
  } catch (...) {
    return -1;
  }
}

int64_t BridgeSeek(void* context, int64_t offset, int whence) {
  try {
    TStream& s = S(context);
    // whence 0 is the start, 1 the current position and 2 the end; with a size of 100, offset -10
    // and whence 2, the new position 90 is returned.
    const int64_t base = whence == 0 ? 0 : whence == 1 ? s.Position() : s.Size();
    if (whence < 0 || whence > 2 || base + offset < 0) return -1;
    s.SetPosition(base + offset);
    return s.Position();
  } catch (...) {
    return -1;
  }
}

int64_t BridgeSize(void* context) {
  try {
    return S(context).Size();
  } catch (...) {
    return -1;
  }
}

}  // namespace

// Each callback gets the stream's address as its context, and S casts it back.
TStreamBridge::TStreamBridge(TStream& stream)
    : api_{&stream, &BridgeRead, &BridgeWrite, &BridgeSeek, &BridgeSize} {}

}  // namespace tandor
