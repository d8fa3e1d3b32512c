/*
 * Turns option bit sets into gbak command-line arguments and into service manager option words,
 * with both paths reading the same two tables. Each table row ties an option bit to its gbak
 * switch and its isc_spb flag, and the row order is the order in which the switches appear on the
 * command line. A restore also picks the replace or create switch, or flag, before walking its
 * table. ShowCommandLine renders a program and its argument vector as one line for the log.
 */
#include "backup/GbakArguments.h"

#include <ibase.h>

#include <algorithm>
#include <cctype>

namespace tandor {
namespace {

// bit is tested against the caller's options with &. A row whose bit is set adds gbakSwitch to the
// argument list and serviceFlag to the option word.
struct OptionSwitch {
  int bit;
  const char* gbakSwitch;
  unsigned serviceFlag;
};

// Order of the switches on the command line.
constexpr OptionSwitch kBackupSwitches[] = {
    {boIgnoreChecksums, "-IGNORE", isc_spb_bkp_ignore_checksums},
    {boIgnoreLimbo, "-LIMBO", isc_spb_bkp_ignore_limbo},
    {boMetadataOnly, "-META_DATA", isc_spb_bkp_metadata_only},
    {boNoGarbageCollection, "-GARBAGE_COLLECT", isc_spb_bkp_no_garbage_collect},
    {boOldMetadataDesc, "-OLD_DESCRIPTIONS", isc_spb_bkp_old_descriptions},
    {boNonTransportable, "-NT", isc_spb_bkp_non_transportable},
    {boConvertExtTables, "-CONVERT", isc_spb_bkp_convert},
};

// Without create and replace come first and are handled apart.
constexpr OptionSwitch kRestoreSwitches[] = {
    {roDeactivateIndexes, "-INACTIVE", isc_spb_res_deactivate_idx},
    {roNoShadow, "-KILL", isc_spb_res_no_shadow},
    {roNoValidityCheck, "-NO_VALIDITY", isc_spb_res_no_validity},
    {roOneRelationAtATime, "-ONE_AT_A_TIME", isc_spb_res_one_at_a_time},
    {roUseAllSpace, "-USE_ALL_SPACE", isc_spb_res_use_all_space},
};

// True for '-' followed by at least one character, all of them upper-case letters, digits or
// underscores. So "-NT" and "-PAGE_SIZE" pass, while "-page", a lone "-" and a page size such as
// "8192" do not, and those get quoted.
bool IsPlainSwitch(const std::string& a) {
  return a.size() > 1 && a[0] == '-' && std::all_of(a.begin() + 1, a.end(), [](unsigned char c) {
           return std::isupper(c) || std::isdigit(c) || c == '_';
         });
}

}  // namespace

// Example: options boIgnoreChecksums|boMetadataOnly with verbose gives -BACKUP_DATABASE -IGNORE
// -META_DATA -VERIFY, then the database and the backup file.
std::vector<std::string> GbakBackupArguments(int options, bool verbose, const std::string& database,
                                             const std::string& backupFile) {
  std::vector<std::string> args{"-BACKUP_DATABASE"};
  for (const auto& s : kBackupSwitches)
    if (options & s.bit) args.push_back(s.gbakSwitch);
  if (verbose) args.push_back("-VERIFY");
  args.push_back(database);
  args.push_back(backupFile);
  return args;
}

std::vector<std::string> GbakRestoreArguments(int options, bool verbose, int pageSize,
                                              const std::string& backupFile,
                                              const std::string& database) {
  // Only roReplace is tested, so roReplace together with roCreateNewDB still gives
  // -REPLACE_DATABASE, and any set without roReplace gives -CREATE_DATABASE.
  std::vector<std::string> args{(options & roReplace) ? "-REPLACE_DATABASE" : "-CREATE_DATABASE"};
  for (const auto& s : kRestoreSwitches)
    if (options & s.bit) args.push_back(s.gbakSwitch);
  if (verbose) args.push_back("-VERIFY");
  // A negative size is left out as well.
  if (pageSize > 0) {  // 0: the size stored in the backup
    args.push_back("-PAGE_SIZE");
    args.push_back(std::to_string(pageSize));
  }
  args.push_back(backupFile);
  args.push_back(database);
  return args;
}

unsigned ServiceBackupOptions(int options) {
  unsigned flags = 0;
  for (const auto& s : kBackupSwitches)
    if (options & s.bit) flags |= s.serviceFlag;
  return flags;
}

unsigned ServiceRestoreOptions(int options) {
  // Same choice as in GbakRestoreArguments: isc_spb_res_replace only when roReplace is set,
  // otherwise isc_spb_res_create.
  unsigned flags = (options & roReplace) ? isc_spb_res_replace : isc_spb_res_create;
  for (const auto& s : kRestoreSwitches)
    if (options & s.bit) flags |= s.serviceFlag;
  return flags;
}

std::string ShowCommandLine(const std::string& program, const std::vector<std::string>& arguments) {
  // Wraps in double quotes and puts a backslash before each quote or backslash, so C:\x is shown
  // as "C:\\x".
  auto quoted = [](const std::string& a) {
    std::string q = "\"";
    for (char c : a) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    return q + "\"";
  };
  // A program name made only of letters, digits, '_', '-' and '.' is shown bare, while a path with
  // '/' or a space is quoted. An empty name counts as plain because all_of holds on an empty
  // range.
  const bool plainProgram = std::all_of(program.begin(), program.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.';
  });
  std::string line = plainProgram ? program : quoted(program);
  for (const auto& a : arguments) line += " " + (IsPlainSwitch(a) ? a : quoted(a));
  return line;
}

}  // namespace tandor
