// The engine's offline package operations; the package format itself lives
// in engine/offline.
#include "core/Tandor.h"
#include "offline/PackageMap.h"
#include "offline/PackageRecord.h"

namespace tandor {

std::string TTandor::PackageFileName(int32_t schemaId, char kind, int32_t transferId,
                                     int32_t targetDBId, int32_t sourceDBId, int32_t groupId) {
  return ::tandor::PackageFileName(schemaId, kind, transferId, targetDBId, sourceDBId, groupId);
}

void TTandor::WritePackageRecord(TReplLogRecord& record, TStream& stream, int32_t& relationCount,
                                 int32_t& recordCount) {
  ::tandor::WritePackageRecord(*this, record, stream, relationCount, recordCount);
}

}  // namespace tandor
