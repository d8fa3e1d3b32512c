#pragma once
// Backup and restore options: the bits callers pass (as the service
// component's option sets) turned into gbak switches and into the
// service manager's option words. Pure functions, no database access.
#include <string>
#include <vector>

namespace tandor {

// Backup option bits.
enum : int {
  boIgnoreChecksums = 1,
  boIgnoreLimbo = 2,
  boMetadataOnly = 4,
  boNoGarbageCollection = 8,
  boOldMetadataDesc = 16,
  boNonTransportable = 32,
  boConvertExtTables = 64,
};

// Restore option bits.
enum : int {
  roDeactivateIndexes = 1,
  roNoShadow = 2,
  roNoValidityCheck = 4,
  roOneRelationAtATime = 8,
  roReplace = 16,
  roCreateNewDB = 32,
  roUseAllSpace = 64,
};

// gbak arguments of a backup: "-BACKUP_DATABASE", the switches of the set
// bits, "-VERIFY" when verbose, then the database and the backup file.
std::vector<std::string> GbakBackupArguments(int options, bool verbose, const std::string& database,
                                             const std::string& backupFile);

// gbak arguments of a restore: the create or replace switch (replace wins;
// create when neither is set, so a restore never overwrites a database it
// was not told to replace), the other switches, "-VERIFY" when verbose,
// "-PAGE_SIZE n" (left out when n is 0), then the backup file and the
// database.
std::vector<std::string> GbakRestoreArguments(int options, bool verbose, int pageSize,
                                              const std::string& backupFile,
                                              const std::string& database);

// isc_spb_options words of the service actions for the same bits.
unsigned ServiceBackupOptions(int options);
unsigned ServiceRestoreOptions(int options);

// The command line as it is shown in the log: the program (unless it is a
// plain name found on PATH) and every argument that is not a plain switch
// in double quotes, inner quotes and
// backslashes escaped with a backslash.
std::string ShowCommandLine(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace tandor
