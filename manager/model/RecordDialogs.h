#pragma once
// The record editors of the configuration tables: the generic editor with
// each table's defaults, checks and refusals.
#include <string>
#include <vector>

#include "RecordEditor.h"

namespace tandor::manager {

// Configuration database rows: DATABASES.
class TDatabaseRecord : public TRecordEditor {
 public:
  TDatabaseRecord(TIBDatabase& db, TIBTransaction& tr, const std::string& prefix);
  // For a database (DBTYPE 0) whose typed file name is a local path: the
  // path that should get the "localhost:" prefix; empty otherwise.
  std::string LocalPathOf(const std::string& fileName) const;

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
  bool SeparatorEnabled();
  bool AlternateEnabled();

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

// The target name that follows a typed source name: it follows while it
// still equals the previous source name.
std::string FollowedTargetName(const std::string& previousSource, const std::string& newSource,
                               const std::string& target);

}  // namespace tandor::manager
