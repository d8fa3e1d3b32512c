#pragma once
// Table synchronization of one relation and action by each kind of writer
// (TTandor::SyncTable chooses). The database writer walks one side row by
// row and inserts, updates or deletes target rows, or logs the statements
// that would; the SQL text writer writes the source rows as INSERT
// statements into its script. Rows and changes are counted in counters.
#include "core/Tandor.h"

namespace tandor {

class TReplTargetDatabase_IB;
class TReplTargetDatabase_Logger;

void SyncTableIB(TTandor& engine, TReplTargetDatabase_IB& target, const TSyncRecord& sync,
                 TIBDatabase* source, TSyncCounters& counters);
void SyncTableText(TTandor& engine, TReplTargetDatabase_Logger& target, const TSyncRecord& sync,
                   TIBDatabase* source, TSyncCounters& counters);

}  // namespace tandor
