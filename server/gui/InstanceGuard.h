#pragma once
// The single-instance guard: a per-user lock file in the runtime folder
// named after InstanceId. A lock left behind by a crashed server (its
// process is gone) is taken over.
#include <QLockFile>
#include <QString>
#include <memory>

namespace tandor::gui {

class TInstanceGuard {
 public:
  explicit TInstanceGuard(int InstanceId);
  // False when another server with the same id holds the lock.
  bool Acquire();
  QString FileName() const { return fileName_; }
  // Process id of the holder, 0 when unknown.
  qint64 Holder() const;

 private:
  QString fileName_;
  std::unique_ptr<QLockFile> lock_;
};

}  // namespace tandor::gui
