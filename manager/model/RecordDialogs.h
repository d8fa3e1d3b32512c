#pragma once
// The record editors of the configuration tables: the generic editor with
// each table's defaults, checks and refusals.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "RecordEditor.h"

namespace tandor::manager {

// Expands the text macros of a value (the data module's engine, with its
// environment).
using TExpandFn = std::function<std::string(const std::string&)>;

// What the file-name check of the database dialog found: a database
// (type 0) whose name, macros expanded, is a local path.
struct TLocalPathWarning {
  std::string Message;      // to ask Yes/No
  std::string Replacement;  // "localhost:" + the typed path, for Yes
};
// typed: the file name as typed; dbType: the type chosen in the dialog.
// A macro that cannot be expanded leaves the typed text to check.
std::optional<TLocalPathWarning> LocalDatabaseWarning(const std::string& typed, int dbType,
                                                      const TExpandFn& expand);

// Configuration database rows: DATABASES.
class TDatabaseRecord : public TRecordEditor {
 public:
  TDatabaseRecord(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix);
  // The character sets the configuration database knows, trimmed, in the
  // order of RDB$CHARACTER_SETS.
  std::vector<std::string> CharacterSets();
  // Administrator, password, role and custom fields, and the syntax hint,
  // serve databases (type 0) only.
  static bool DatabaseControlsEnabled(int dbType) { return dbType == 0; }

 protected:
  void NewRecordDefaults() override;
  void CheckBeforePost() override;
};

// SCHEMATA.
class TSchemaRecord : public TRecordEditor {
 public:
  TSchemaRecord(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix);
  bool KeepStatisticEnabled() const;

 protected:
  void NewRecordDefaults() override;
  void CheckBeforePost() override;
};

// A database of a schema: the source (group 0) or a target (groups 1..).
class TSchemaDBRecord : public TRecordEditor {
 public:
  TSchemaDBRecord(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix);
  // DBTYPE of a configured database, -1 when unknown.
  int DatabaseType(const Variant& dbid);
  // The databases to choose from: DBID and NAME in name order.
  std::vector<std::pair<int32_t, std::string>> DatabaseList();
};

class TSourceRecord : public TSchemaDBRecord {
 public:
  TSourceRecord(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix);
  int SchemaType = 0;
  // Choosing the source database; refuses one that is not of type 0.
  void ChooseDatabase(int32_t dbid);

 protected:
  void NewRecordDefaults() override;
};

class TTargetRecord : public TSchemaDBRecord {
 public:
  TTargetRecord(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix);
  // Set by the caller before InsertRecord: a new record opens a new group.
  bool GroupEditable = false;
  // The lowest single bit not used by the group's targets (1 when all are).
  int32_t FreeMask();
  // For the database chosen in the dialog (NULL: none yet): the separator
  // serves databases (type 0), the alternate database the other types.
  bool SeparatorEnabled(const Variant& dbid);
  bool AlternateEnabled(const Variant& dbid);

 protected:
  void NewRecordDefaults() override;
  void CheckBeforePost() override;
};

class TRelationRecord : public TRecordEditor {
 public:
  TRelationRecord(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix);
  int SchemaType = 0;
  // Target name, type, options, sync actions and order, keep statistic.
  bool ReplicationControlsEnabled() const { return SchemaType == 0; }

 protected:
  void NewRecordDefaults() override;
  void IdChanged(int32_t oldId, int32_t newId) override;
};

class TFieldRecord : public TRecordEditor {
 public:
  TFieldRecord(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix);
  int SchemaType = 0;
  bool ReplicationControlsEnabled() const { return SchemaType == 0; }

 protected:
  void NewRecordDefaults() override;
};

// The "*" beside the offline parameters of a target: scrambles a selected
// value (the part of a line right of "=").
struct TScrambleSelection {
  enum TKind { NoSelection, BadCharacter, Confirm } Kind = NoSelection;
  std::string Message;      // information, error, or the Yes/No question
  std::string Replacement;  // Confirm: the scrambled selection
};
// selected: the selected text, line breaks as '\n'.
TScrambleSelection ScrambleSelection(const std::string& selected);

// The target name that follows a typed source name: it follows while it
// still equals the previous source name.
std::string FollowedTargetName(const std::string& previousSource, const std::string& newSource,
                               const std::string& target);

}  // namespace tandor::manager
