#pragma once
// Package files in the offline folder of a task, and the transaction every
// offline operation runs its TRANSFER work in.
#include <string>
#include <utility>
#include <vector>

#include "core/Tandor.h"
#include "encoding/PackageBlocks.h"

namespace tandor {

// The folder with a trailing "/"; created (with its parents) when missing.
std::string OfflineFolder(const std::string& folder);
void EnsureOfflineFolder(const std::string& folder);

// Writes bytes under a hidden temporary name in the same folder, flushes
// them to disk and renames: a package file is either complete or absent.
void SavePackageFile(const std::string& path, const std::string& bytes);
std::string LoadPackageFile(const std::string& path);
// Removes a file; one that is already gone is no error.
void DeletePackageFile(const std::string& path);

// A write transaction ("write", "read_committed", "rec_version", "wait") on
// a replicated database, started here and rolled back on destruction unless
// committed. Owned by one operation.
class TOfflineTransaction {
 public:
  TOfflineTransaction(TTandor& engine, TIBDatabase* db);
  ~TOfflineTransaction();
  TOfflineTransaction(const TOfflineTransaction&) = delete;
  TOfflineTransaction& operator=(const TOfflineTransaction&) = delete;

  TIBTransaction& Tr() { return tr_; }
  void Commit(bool retaining) { engine_.CommitTrans(tr_, retaining); }

 private:
  TTandor& engine_;
  TIBTransaction tr_;
};

// A package file saved for a commit that may still fail: removed when the
// guard goes, unless Keep() was called once the commit succeeded.
class TUncommittedFile {
 public:
  TUncommittedFile() = default;
  ~TUncommittedFile() {
    if (path_.empty()) return;
    try {
      DeletePackageFile(path_);
    } catch (...) {
      // The failure that got us here is the one to report.
    }
  }
  TUncommittedFile(const TUncommittedFile&) = delete;
  TUncommittedFile& operator=(const TUncommittedFile&) = delete;

  void Set(std::string path) { path_ = std::move(path); }
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

// TRANSFER rows of one member whose package arrived twice (RESEND_FLAG
// 'Y'), as reacknowledgement blocks; status 'S' for data packages, 'T' for
// acknowledgements.
std::vector<TPkgReackBlock> ReadReackRows(TTandor& engine, TIBDatabase* db, TIBTransaction& tr,
                                          const std::string& transfer, char status,
                                          int32_t schemaId, int32_t groupId, int32_t dbId);

// Files to delete once the transaction that made them obsolete committed.
class TDeferredDeletes {
 public:
  void Add(std::string path) { paths_.push_back(std::move(path)); }
  // A file that cannot be deleted is logged: the work is committed.
  void Run(TTandor& engine) {
    for (const auto& p : paths_) {
      try {
        DeletePackageFile(p);
      } catch (const std::exception& e) {
        engine.LogError(e.what());
      }
    }
    paths_.clear();
  }

 private:
  std::vector<std::string> paths_;
};

}  // namespace tandor
