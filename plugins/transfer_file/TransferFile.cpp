// transfer_file: offline packages travel through a folder both sides can
// reach (a shared or synchronised directory). Parameters: a line
// "Dir=<folder>", or the folder alone. Packages are written under a hidden
// temporary name and renamed, so a reader never sees a partial file. Both
// sides may share one folder: data and acknowledgement packages differ by
// the kind letter of their names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "PluginSupport.h"

using namespace tandor::plugin;

namespace {

// State of one open session. folder ends with "/" once TransferOpen succeeds. names holds the
// result of the last TransferReceivePackageNames for TransferGetReceivedPackageName to index.
// lastError is the text TransferError returns.
struct Session {
  std::string folder;  // ends with "/"
  std::vector<std::string> names;
  std::string lastError;
};

// Each entry point holds this lock for its whole call, file work included, so calls from several
// threads run one after another.
std::mutex sessionsMutex;
std::map<int32_t, Session> sessions;  // guarded by sessionsMutex
// Starts at 1, so handle 0 is never issued and stays free for the null-handle result.
int32_t nextHandle = 1;               // guarded by sessionsMutex

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads errno at the time of the call, so it must run before any other system call can change it.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " \"" + path + "\": " + std::strerror(errno);
}

// The first line whose trimmed key is "dir" in any case wins. Without such a line, the whole
// trimmed text is the folder only when it has no "=" at all. "Dir=/srv/pkg" and "/srv/pkg" both
// give "/srv/pkg", while "Host=x" gives an empty folder.
std::string FolderFromParams(const std::string& params) {
  std::istringstream in(params);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    std::transform(key.begin(), key.end(), key.begin(), ::tolower);
    if (key == "dir") return Trim(line.substr(eq + 1));
  }
  return params.find('=') == std::string::npos ? Trim(params) : std::string();
}

// Package names become file names in the folder: nothing may leave it.
void CheckName(const std::string& name) {
  // A leading dot also rules out ".", ".." and the hidden temporary names, so a caller can never
  // address a file still being written.
  if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos)
    throw Failure("Bad package name \"" + name + "\"");
}

// Runs body on the session of handle under the lock; maps errors to results.
template <class F>
int32_t WithSession(int32_t handle, F body) {
  // Handle 0 is answered before the lock is taken. A thrown error is stored in the session's
  // lastError, and a success leaves any earlier message there.
  if (handle == 0) return TANDOR_TRANSFER_NULL_HANDLE;
  std::lock_guard lock(sessionsMutex);
  const auto it = sessions.find(handle);
  if (it == sessions.end()) return TANDOR_TRANSFER_BAD_HANDLE;
  Session& s = it->second;
  try {
    body(s);
    return TANDOR_TRANSFER_OK;
  } catch (const std::exception& e) {
    s.lastError = e.what();
  } catch (...) {
    s.lastError = "Unknown error";
  }
  return TANDOR_TRANSFER_ERROR;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

void SendFile(const Session& s, const std::string& name, TandorStream* stream) {
  CheckName(name);
  const std::string target = s.folder + name;
  // The leading dot hides the temporary file from ListNames and CheckName. The process id keeps
  // two processes sending the same name into a shared folder apart.
  const std::string temp = s.folder + "." + name + "." + std::to_string(getpid()) + ".tmp";
  {
    Fd out{open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640)};
    if (out.fd < 0) throw Failure(SystemError("Cannot create", temp));
    try {
      char buf[65536];
      for (;;) {
        const int64_t n = StreamRead(stream, buf, sizeof buf);
        if (n == 0) break;
        for (int64_t done = 0; done < n;) {
          // write may take fewer bytes than asked, and EINTR repeats the call, so the loop runs
          // until the whole block is written.
          const ssize_t w = write(out.fd, buf + done, static_cast<size_t>(n - done));
          if (w < 0) {
            if (errno == EINTR) continue;
            throw Failure(SystemError("Cannot write", temp));
          }
          done += w;
        }
      }
      // fsync puts the data on disk before the rename makes the name visible; any failure removes
      // the temporary file and rethrows.
      if (fsync(out.fd) != 0) throw Failure(SystemError("Cannot write", temp));
    } catch (...) {
      unlink(temp.c_str());
      throw;
    }
  }
  // The block above has closed the file. rename replaces an existing package of that name in one
  // step.
  if (rename(temp.c_str(), target.c_str()) != 0) {
    // The message is built before unlink so that errno still belongs to rename.
    const std::string message = SystemError("Cannot rename to", target);
    unlink(temp.c_str());
    throw Failure(message);
  }
}

void ReceiveFile(const Session& s, const std::string& name, TandorStream* stream) {
  CheckName(name);
  const std::string path = s.folder + name;
  Fd in{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) throw Failure(SystemError("Cannot open", path));
  char buf[65536];
  for (;;) {
    const ssize_t n = read(in.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Failure(SystemError("Cannot read", path));
    }
    if (n == 0) break;
    StreamWrite(stream, buf, n);
  }
}

std::vector<std::string> ListNames(const Session& s, const std::string& prefix) {
  DIR* dir = opendir(s.folder.c_str());
  if (!dir) throw Failure(SystemError("Cannot list", s.folder));
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // Skips dot names, which include the temporary files, and names not starting with prefix; an
    // empty prefix matches every name.
    if (name.empty() || name[0] == '.' || name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st;
    // stat follows links, so only names that resolve to regular files are listed. The sort below
    // gives a fixed byte order.
    if (stat((s.folder + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t TransferOpen(uint8_t atTarget, const char* params,
                                                            int32_t* handle) {
  (void)atTarget;
  if (!handle) return TANDOR_TRANSFER_NULL_HANDLE;
  try {
    std::lock_guard lock(sessionsMutex);
    const int32_t h = nextHandle++;
    // The session is created before the checks, so even a failed open returns a handle whose
    // TransferError explains the failure and which TransferClose removes.
    Session& s = sessions[h];
    *handle = h;
    std::string folder = FolderFromParams(params ? params : "");
    struct stat st;
    if (folder.empty()) {
      s.lastError = "No folder in the transfer parameters (Dir=<folder>)";
      return TANDOR_TRANSFER_ERROR;
    }
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      s.lastError = SystemError("Cannot use folder", folder);
      return TANDOR_TRANSFER_ERROR;
    }
    if (folder.back() != '/') folder += '/';
    s.folder = folder;
    return TANDOR_TRANSFER_OK;
  } catch (...) {
    return TANDOR_TRANSFER_ERROR;
  }
}

__attribute__((visibility("default"))) int32_t TransferSendPackage(int32_t handle, const char* name,
                                                                   TandorStream* stream) {
  return WithSession(handle, [&](Session& s) { SendFile(s, name ? name : "", stream); });
}

__attribute__((visibility("default"))) int32_t TransferReceivePackageNames(int32_t handle,
                                                                           const char* prefix,
                                                                           int32_t* count) {
  return WithSession(handle, [&](Session& s) {
    // Replaces the list from the previous call; count may be null.
    s.names = ListNames(s, prefix ? prefix : "");
    if (count) *count = static_cast<int32_t>(s.names.size());
  });
}

__attribute__((visibility("default"))) int32_t TransferGetReceivedPackageName(int32_t handle,
                                                                              int32_t index,
                                                                              char* buffer,
                                                                              int32_t bufSize) {
  return WithSession(handle, [&](Session& s) {
    if (index < 0 || static_cast<size_t>(index) >= s.names.size())
      throw Failure("No received package number " + std::to_string(index));
    // CopyText cuts the name to fit the buffer. Its result is not checked, so a null or zero-size
    // buffer still gives TANDOR_TRANSFER_OK.
    CopyText(s.names[static_cast<size_t>(index)], buffer, bufSize);
  });
}

__attribute__((visibility("default"))) int32_t TransferReceivePackage(int32_t handle,
                                                                      const char* name,
                                                                      TandorStream* stream) {
  return WithSession(handle, [&](Session& s) { ReceiveFile(s, name ? name : "", stream); });
}

__attribute__((visibility("default"))) int32_t TransferDeletePackage(int32_t handle,
                                                                     const char* name) {
  return WithSession(handle, [&](Session& s) {
    const std::string n = name ? name : "";
    CheckName(n);
    // A package that is already gone counts as deleted, so deleting it twice succeeds.
    if (unlink((s.folder + n).c_str()) != 0 && errno != ENOENT)
      throw Failure(SystemError("Cannot delete", s.folder + n));
  });
}

__attribute__((visibility("default"))) int32_t TransferError(int32_t handle, char* buffer,
                                                             int32_t bufSize) {
  std::lock_guard lock(sessionsMutex);
  const auto it = sessions.find(handle);
  // Returns 0 for unknown handles (handle 0 included), for sessions without an error, and for a
  // buffer CopyText cannot use.
  if (it == sessions.end() || it->second.lastError.empty()) return 0;
  return CopyText(it->second.lastError, buffer, bufSize) ? 1 : 0;
}

__attribute__((visibility("default"))) int32_t TransferClose(int32_t handle) {
  if (handle == 0) return TANDOR_TRANSFER_NULL_HANDLE;
  std::lock_guard lock(sessionsMutex);
  return sessions.erase(handle) ? TANDOR_TRANSFER_OK : TANDOR_TRANSFER_BAD_HANDLE;
}

}  // extern "C"
