#pragma once
// The in-memory tree of the configuration that replication runs need:
// schemas, their groups (with one database slot per DBMASK bit), relations
// and fields, each level an id-sorted list. Owned by one TTandor; filled
// lazily; cleared only when a task reloads its settings.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/SortedClassList.h"

namespace tandor {

class TReplTargetDatabase;

class TReplCachedFieldItem : public TSortedClassItem {
 public:
  using TSortedClassItem::TSortedClassItem;
  uint8_t FieldType = 3;  // 1 primary key, 2 foreign/required, 3 common
  std::string FieldName;
  std::string TargetName;
  int32_t Options = 0;
};

class TReplCachedRelationItem : public TSortedClassItem {
 public:
  using TSortedClassItem::TSortedClassItem;
  std::string RelationName;
  std::string TargetName;
  char TargetType = ' ';    // 'T' table, 'P' stored procedure
  int32_t Options = 0;      // bit 0 wipe the log on delete, bit 1 mangling
  TSortedClassList Fields;  // TReplCachedFieldItem by FIELDID

  // Offline package state (per run).
  std::string PkgRelationName;
  bool PkgDefWritten = false;
  std::vector<int32_t> PkgFieldMap;
  std::vector<int32_t> PkgKeyOrder1, PkgKeyOrder2;
  std::vector<int32_t> KeyFromPkg1, KeyFromPkg2;
  // Call statement of a target procedure, kept after its first preparation.
  std::string ProcCallText;

  TReplCachedFieldItem* FieldAt(int i) const { return Fields.At<TReplCachedFieldItem>(i); }
  void ResetRunState();
};

// One target database of a group, for the DBMASK bit of its slot.
struct TReplDatabaseSlot {
  TReplDatabaseSlot();
  ~TReplDatabaseSlot();
  TReplDatabaseSlot(const TReplDatabaseSlot&) = delete;
  TReplDatabaseSlot& operator=(const TReplDatabaseSlot&) = delete;
  // Forgets the writer and zeroes state and counters; DBId stays.
  void Reset();

  int32_t DBId = 0;        // 0: no database for this bit, or excluded by the run
  int32_t ConfigDBId = 0;  // the database of this bit in the configuration
  // Writer during a run; the run owns it, the cache only points at it.
  TReplTargetDatabase* Target = nullptr;
  uint8_t State = 0;  // 0 not yet opened, 1 writer open, 2 unavailable for the run
  int32_t UpdTotal = 0, InsTotal = 0, DelTotal = 0;
  int32_t UpdDone = 0, InsDone = 0, DelDone = 0;
  int32_t Applied = 0;
};

class TReplCachedGroupItem : public TSortedClassItem {
 public:
  using TSortedClassItem::TSortedClassItem;
  TSortedClassList Relations;  // TReplCachedRelationItem by RELATIONID
  std::array<TReplDatabaseSlot, 32> Databases;
  // Set once the run has read the slot database ids of this group.
  bool SlotsLoaded = false;
};

class TReplCachedSchemaItem : public TSortedClassItem {
 public:
  using TSortedClassItem::TSortedClassItem;
  TSortedClassList Groups;  // TReplCachedGroupItem by GROUPID
  bool Used = false;
  int32_t ManInserted = 0, ManUpdated = 0, LogDeleted = 0, LogUpdated = 0;
};

}  // namespace tandor
