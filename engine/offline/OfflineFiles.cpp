/*
 * Keeps offline package files and the transaction around their TRANSFER work. Folder names are
 * normalised and created, a package is written whole to a temporary file beside its target and
 * then renamed over it, read back in one piece, and deleted with a missing file accepted.
 * TOfflineTransaction starts on construction and rolls back on destruction while still open.
 * ReadReackRows turns TRANSFER rows flagged for resend into reacknowledgement blocks. Failed
 * system calls throw std::runtime_error with the path and the errno text.
 */
#include "offline/OfflineFiles.h"

#include <fcntl.h>
#include <fmt/printf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "IBSQL.h"
#include "logging/Stream.h"

namespace tandor {

namespace {

[[noreturn]] void SystemError(const std::string& what, const std::string& path) {
  // errno must still hold the failed call's code here, so callers that close or unlink first save
  // errno and restore it before calling.
  throw std::runtime_error(what + " \"" + path + "\": " + std::strerror(errno));
}

}  // namespace

std::string OfflineFolder(const std::string& folder) {
  // An empty folder means the current one; "out" becomes "out/", while "out/" is returned
  // unchanged.
  if (folder.empty()) return "./";
  return folder.back() == '/' ? folder : folder + "/";
}

void EnsureOfflineFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // An error is ignored when the folder exists afterwards anyway.
  if (ec && !std::filesystem::is_directory(folder))
    throw std::runtime_error("Cannot create folder \"" + folder + "\": " + ec.message());
}

void SavePackageFile(const std::string& path, const std::string& bytes) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // For "pkg/a.bin" this gives "pkg/.a.bin.<pid>.tmp". It is in the same folder so the rename
  // stays on one filesystem, and the pid keeps concurrent processes apart.
  const std::string temp = dir + "." + base + "." + std::to_string(getpid()) + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) SystemError("Cannot create", temp);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // An interrupted write wrote nothing, so it is retried without advancing.
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      unlink(temp.c_str());
      errno = err;
      SystemError("Cannot write", temp);
    }
    // A short write advances the offset, and the loop writes the rest.
    done += static_cast<size_t>(n);
  }
  // The data reaches disk before the rename makes the file visible under its name.
  if (fsync(fd) != 0 || close(fd) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    errno = err;
    SystemError("Cannot write", temp);
  }
  // The rename replaces any existing file at path in one step.
  if (rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    unlink(temp.c_str());
    errno = err;
    SystemError("Cannot rename to", path);
  }
}

std::string LoadPackageFile(const std::string& path) {
  TFileStream f(path, TFileMode::Read);
  // The buffer is sized to the file and filled exactly; an empty file gives an empty string.
  std::string bytes(static_cast<size_t>(f.Size()), '\0');
  f.ReadExact(bytes.data(), bytes.size());
  return bytes;
}

void DeletePackageFile(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) SystemError("Cannot delete", path);
}

TOfflineTransaction::TOfflineTransaction(TTandor& engine, TIBDatabase* db)
    : engine_(engine), tr_(db, {"write", "read_committed", "rec_version", "wait"}) {
  engine_.StartTrans(tr_);
}

TOfflineTransaction::~TOfflineTransaction() {
  if (!tr_.InTransaction()) return;
  try {
    // A destructor must not throw, so any rollback failure is dropped.
    engine_.RollbackTrans(tr_, false, true);
  } catch (...) {
    // The operation's own error is the one to report.
  }
}

std::vector<TPkgReackBlock> ReadReackRows(TTandor& engine, TIBDatabase* db, TIBTransaction& tr,
                                          const std::string& transfer, char status,
                                          int32_t schemaId, int32_t groupId, int32_t dbId) {
  // A NULL stamp becomes a default TDateTime.
  auto stamp = [](const TIBField& f) { return f.IsNull() ? TDateTime{} : f.AsDateTime(); };
  std::vector<TPkgReackBlock> rows;
  TIBSQL q(db, &tr);
  q.SetSQL(
      fmt::sprintf("SELECT * FROM %s T WHERE T.STATUS='%c' AND T.SCHEMAID=%d AND "
                   "T.GROUPID=%d AND T.DBID=%d AND RESEND_FLAG='Y'",
                   transfer, status, schemaId, groupId, dbId));
  for (engine.RunQuery(q); !q.Eof(); engine.NextQuery(q)) {
    TPkgReackBlock b;
    b.TransferId = q.FieldByName("TRANSFERID").AsInteger();
    b.TransferIdAck =
        q.FieldByName("TRANSFERID_ACK").IsNull() ? 0 : q.FieldByName("TRANSFERID_ACK").AsInteger();
    b.StampRec = stamp(q.FieldByName("STAMP_REC"));
    b.StampProc = stamp(q.FieldByName("STAMP_PROC"));
    rows.push_back(b);
  }
  engine.CloseQuery(q, true);
  return rows;
}

}  // namespace tandor
