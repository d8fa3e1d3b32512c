#include "InstanceGuard.h"

#include <QDir>
#include <QStandardPaths>

namespace tandor::gui {

TInstanceGuard::TInstanceGuard(int InstanceId) {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  fileName_ = QDir(dir).filePath(QString("TandorServer-%1.lock").arg(InstanceId));
  lock_ = std::make_unique<QLockFile>(fileName_);
  // Never stale by age: only a holder that no longer runs gives it up.
  lock_->setStaleLockTime(0);
}

bool TInstanceGuard::Acquire() { return lock_->tryLock(500); }

qint64 TInstanceGuard::Holder() const {
  qint64 pid = 0;
  QString host, app;
  return lock_->getLockInfo(&pid, &host, &app) ? pid : 0;
}

}  // namespace tandor::gui
