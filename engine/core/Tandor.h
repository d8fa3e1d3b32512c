#pragma once
// TTandor, the replication engine. One instance is used by one thread at a
// time; it owns its configuration transaction and every connection to a
// replicated database it opens itself. The configuration connection and the
// loggers belong to the caller (the data module or the command line).
//
// Methods are defined in one file per concern: TandorFrame.cpp (guarded
// operations, logging, quoting, value helpers), ConfigDatabase.cpp and
// Metadata.cpp (configuration database and metadata operations), and the
// files named in the sections below.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IBDataSet2.h"
#include "IBDatabase.h"
#include "IBSQL.h"
#include "IBStoredProc.h"
#include "IBTransaction.h"
#include "Variant.h"
#include "core/RunParams.h"
#include "core/TandorError.h"

class TLogger;
class TStream;

namespace tandor {

inline constexpr const char* kTandorVersion = "2.0.05";
inline constexpr const char* kOldestUpgradableVersion = "2.0.01";

using TStrings = std::vector<std::string>;

// Synchronization actions (SYNCACTIONS). Flags: bit 0 update rows that
// differ, bit 1 insert missing rows (or with bit 2 delete extra ones),
// bit 2 loop over the target table, bit 3 log the statements instead.
struct TSyncAction {
  int32_t Flags = 0;
  std::string SrcWhere;
  std::string TgtWhere;
  bool operator==(const TSyncAction&) const = default;
};
struct TSyncCondition {
  std::string Name;
  std::string Value;
  bool operator==(const TSyncCondition&) const = default;
};
struct TSyncActions {
  std::vector<TSyncAction> Actions;
  std::vector<TSyncCondition> Conditions;
};
// One relation and action of a run, as a writer's SyncTable gets it.
struct TSyncRecord {
  int32_t SchemaId = 0;
  int32_t GroupId = 0;
  int32_t SourceDBId = 0;
  int32_t TargetDBId = 0;
  int32_t RelationId = 0;
  std::string RelationName;
  TSyncAction Action;
};
// Rows walked, inserted, updated, deleted, errors, database errors and the
// tick count at which the table was started.
struct TSyncCounters {
  int32_t Rows = 0, Inserted = 0, Updated = 0, Deleted = 0, Errors = 0, DBErrors = 0;
  uint32_t StartTicks = 0;
};

// Capture trigger input (deployment/TriggerText.h).
struct TTriggerInput;

class TTandor;
using TOnUpdateStatusEvent = std::function<void(TTandor* sender, uint32_t aTicks, uint32_t aCnt)>;

// Object kinds of the metadata operations.
enum TObjectKind : int {
  okTable = 0,
  okProcedure = 1,
  okTrigger = 2,
  okExternalFunction = 3,
  okGenerator = 4,
  okRole = 5,
  okDomain = 6,
};

// The program's event loop: the main thread installs a pump that handles one
// pending message and returns false when the message asked the program to
// quit. PumpMessages does nothing on other threads or without a pump.
using TMessagePump = std::function<bool()>;
void InstallMessagePump(TMessagePump pump);  // called on the main thread

class TTandor {
 public:
  using TReplDatabaseProperties = tandor::TReplDatabaseProperties;

  TTandor();
  virtual ~TTandor();
  TTandor(const TTandor&) = delete;
  TTandor& operator=(const TTandor&) = delete;

  // ----------------------------------------------------------- properties
  TIBDatabase* ConfigDatabase() const { return configDatabase_; }
  void SetConfigDatabase(TIBDatabase* db);
  std::string ConfigDatabasePrefix;
  TLogger* DBLog = nullptr;    // not owned
  TLogger* ReplLog = nullptr;  // not owned
  std::string LogName;
  std::string IBUtilPath;
  const TStrings& Environment() const { return environment_; }
  void SetEnvironment(const TStrings& lines) { environment_ = lines; }
  bool NowAsUTC = false;
  bool LogErrSQLCmds = false;
  bool LogErrSQLParams = false;
  bool LogVerbose = false;
  // Connections the engine opens, and a configuration database with trace
  // flags, write their SQL to DBLog (see TraceConnection).
  bool TraceSQL = false;
  // Routes the trace of db (when its TraceFlags are set) to this engine's
  // DBLog: statements with their parameters (secret ones masked),
  // transactions, attach and detach, failures. Safe to outlive the engine.
  void TraceConnection(TIBDatabase& db);
  // How long the ping (PingOrForceClose) after a lost-connection error waits for
  // the server's answer on connections this engine opens.
  int PingTimeoutMs = 30000;
  // The most bytes the decoders together may produce from one received
  // package: a small package must not unpack into all of the machine's
  // memory. Read from the setting "MaxPackageSizeMB". A received package
  // is held in memory about twice while it is saved and processed.
  static constexpr int64_t kDefaultMaxPackageSize = int64_t{256} << 20;
  int64_t MaxDecodedPackageSize = kDefaultMaxPackageSize;
  TOnUpdateStatusEvent OnUpdateStatus;

  TIBTransaction& ConfigTransaction() { return *configTransaction_; }

  // ------------------------------------------------ guarded operations
  void RunQuery(TIBSQL& query);
  void OpenDataSet(TIBDataSet2& ds);
  void RunProc(TIBStoredProc& proc);
  void NextQuery(TIBSQL& query);
  void NextDataSet(TIBDataSet2& ds);
  void CloseQuery(TIBSQL& query, bool ignoreLost);
  void CloseDataSet(TIBDataSet2& ds, bool ignoreLost);
  void StartTrans(TIBTransaction& tr);
  void CommitTrans(TIBTransaction& tr, bool retaining);
  void RollbackTrans(TIBTransaction& tr, bool retaining, bool ignoreLost);

  // One-shot statements (transaction: tr, else the configuration
  // transaction for ConfigDatabase, else the database's default one).
  int64_t ExecStatement(TIBDatabase* db, const std::string& sql, TIBTransaction* tr = nullptr);
  // Null when there is no row; the value for one column; an array for several.
  Variant QueryValue(TIBDatabase* db, const std::string& sql, TIBTransaction* tr = nullptr);

  // The lost-connection check: true when the error means the connection or
  // database is gone and a ping confirms it (PingOrForceClose: db is then closed).
  bool IsConnectionLost(const std::exception& e, TIBDatabase* db);
  // Error codes that mean the connection or the database is gone.
  static bool IsLostConnectionCode(int64_t code);

  // ------------------------------------------------------------ logging
  void VerboseLog(const std::string& text);
  void LogError(const std::string& text);  // DBLog, channel 3
  void LogInfo(const std::string& text);   // DBLog, channel 0

  // -------------------------------------------------- status and stopping
  virtual void DoUpdateStatus(uint32_t aTicks, uint32_t aCnt);
  void PumpMessages();
  virtual bool StopRequested();
  void RequestStop() { stopRequested_ = true; }
  // A new run starts without the request of the previous one.
  void ClearStopRequest() { stopRequested_ = false; }
  TDateTime NowStamp() const;

  // -------------------------------------------- quoting and value helpers
  static std::string QuoteIdent(int dialect, const std::string& name);
  static std::string NormalizeIdent(int dialect, const std::string& name);
  static std::string DateTimeToSQL(TDateTime value);
  static std::string QuoteSQLString(const std::string& text);
  static std::string FieldToSQL(const TDataSetField& field);
  static std::string EscapeComment(const std::string& text);
  static std::string EscapeLogValue(const std::string& text);
  static std::string IdCondition(const TIntegerOpenArray& ids, const std::string& column,
                                 const std::string& before, const std::string& after);
  static std::string IntOrNull(int64_t value);
  static std::vector<std::string> SplitString(const std::string& text, char separator);
  static std::vector<std::string> IntsToStrings(const TIntegerOpenArray& ids);
  static std::string JoinStrings(const std::vector<std::string>& items, const std::string& sep);

  // Quoted name of a configuration table (prefix + base name).
  std::string ConfigTable(const std::string& baseName) const;
  int ConfigDialect() const;

  // ------------------------------------------- configuration database
  void CreateConfigDatabase(bool allowCreate);
  void UpgradeConfigDatabase();
  int ConfigVersionState();
  std::string ReadEnvValue(TIBDatabase* db, const std::string& prefix, const std::string& def,
                           const std::string& name);
  void WriteEnvValue(TIBDatabase* db, const std::string& prefix, const std::string& value,
                     const std::string& name, TIBTransaction* tr = nullptr);

  // ------------------------------------------------ metadata operations
  bool ObjectExists(TIBDatabase* db, int kind, const std::string& name);
  bool CreateObject(TIBDatabase* db, int kind, const std::string& body, const std::string& name);
  void DropObject(TIBDatabase* db, int kind, bool reconnect, const std::string& name);
  bool HasDependencies(TIBDatabase* db, const std::string& name);
  bool FieldExists(TIBDatabase* db, const std::string& relation, const std::string& field);
  bool IndexExists(TIBDatabase* db, const std::string& name);
  int64_t GeneratorValue(TIBDatabase* db, const std::string& name, int step);
  struct TFieldTypeInfo {
    int SubType = -1;
    int Scale = 0;
    int Length = 0;
    std::string TypeName;
  };
  bool FieldTypeInfo(TIBDatabase* db, const std::string& relation, const std::string& field,
                     TFieldTypeInfo& info);
  int FieldLength(TIBDatabase* db, const std::string& relation, const std::string& field);
  int MaxVarcharLength(TIBDatabase* db, const std::string& prefix, int min, int max);

  // ------------------------- environment and text macros (Environment.cpp)
  // Built-in variables: empties the list when clear is set, sets _VER_ and
  // _DIR_ (program folder ending with "/"), then names[i] to values[i] (an
  // empty value removes the name). REQUIRES: names and values of one length.
  void ResetBuiltins(const TStrings& names, bool clear, const TStrings& values);
  // A macro variable, first hit wins: built-ins, Environment (both even when
  // empty), the ENVIRONMENT table of db (named with prefix), the one of the
  // configuration database, the process variables "TANDOR_" + name and name
  // (empty values count as absent there); else def.
  std::string GetVariable(const std::string& name, const std::string& def,
                          const std::string& prefix = {}, TIBDatabase* db = nullptr);
  // Expands the macros of text ("$(NAME)", "$SUBSTR(t,s,n)", "$$"); db and
  // prefix name the replicated database whose ENVIRONMENT table takes part
  // (none when db is null). Parse errors raise ETandorError.
  std::string Expand(const std::string& text, TIBDatabase* db = nullptr,
                     const std::string& prefix = {});
  // GetVariable bound to one database, for the text helpers.
  std::function<std::string(std::string_view)> VariableLookup(TIBDatabase* db,
                                                              const std::string& prefix);
  // NAME=VAL lines of db's ENVIRONMENT table ordered by name; system entries
  // ("_" names) only with includeSystem; empty values are left out.
  TStrings ListEnvironment(TIBDatabase* db, const std::string& prefix, bool includeSystem);
  // Replaces every non-system row of db's ENVIRONMENT table by the NAME=VALUE
  // lines, all in one transaction: a bad line or a failed write changes nothing.
  void ReplaceEnvironment(TIBDatabase* db, const std::string& prefix, const TStrings& lines);

  // ---------------- configuration lookups and connections (Connections.cpp)
  // An open connection to a replicated database. Owns the database and its
  // default transaction ("write", "read_committed", "rec_version", "wait");
  // destroying it rolls back what is still active and detaches.
  struct TReplConnection {
    std::unique_ptr<TIBDatabase> Database;
    std::unique_ptr<TIBTransaction> Transaction;  // Database's DefaultTransaction
    TReplDatabaseProperties Props;
    TIBDatabase* db() const { return Database.get(); }
  };

  // Lookups in the configuration; "Schema %d not defined" or "Database %d
  // not defined" when the row is missing; DbMask gives -1 then.
  int32_t SourceDbId(int32_t schemaId);
  int32_t SchemaType(int32_t schemaId);
  std::string DatabaseName(int32_t dbId);
  int32_t DatabaseType(int32_t dbId);
  int32_t DbMask(int32_t schemaId, int32_t groupId, int32_t dbId);

  // Sets db's connection string, administrator login, role, character set
  // and dialect from DATABASES without opening it; false when dbId has no row.
  bool ReadAdminParams(TIBDatabase& db, int32_t dbId, TReplDatabaseProperties& props);
  // Opens dbId with its administrator login; null when dbId has no row.
  std::unique_ptr<TReplConnection> ConnectAdmin(int32_t dbId);
  // Opens the member (schemaId, groupId, dbId) with the group's replication
  // login; with useOffline the database columns come from its OFFDBID when
  // set. Null when the SCHEMADB or DATABASES row is missing.
  std::unique_ptr<TReplConnection> ConnectRepl(int32_t schemaId, bool useOffline, int32_t dbId,
                                               int32_t groupId);
  // Attaches service to the server of db's connection string with db's login
  // (no character set); returns the database path on that server.
  std::string ConnectService(class TIBService& service, const TIBDatabase& db,
                             const std::string& name);
  // ConnectService with the administrator login of dbId; false (nothing
  // attached) when dbId has no row.
  bool ConnectAdminService(class TIBService& service, int32_t dbId,
                           std::string* serverPath = nullptr);
  // Refuses a local (server-less) connection string off the main thread.
  void CheckLocalServerThread(const std::string& connectionString, const std::string& context);
  // The main thread: the thread that runs the program's message loop, which
  // is the process's first thread.
  static bool IsMainThread();

  // Replication users on the servers; "SYSDBA" is never created or dropped.
  bool UserExists(class TIBService& service, const std::string& user);
  void CreateReplUser(int32_t schemaId, int32_t groupId, int32_t dbId);
  void DropReplUser(int32_t schemaId, int32_t groupId, int32_t dbId);
  void CreateReplUsersOfDatabase(int32_t dbId);
  void DropReplUsersOfDatabase(int32_t dbId);

  // Stored passwords: scrambled ones begin with "~".
  static bool IsScrambled(const std::string& text);
  static std::string ScramblePassword(const std::string& text, bool toScrambled);
  // Expands a text of NAME=VALUE lines and unscrambles scrambled values. The
  // result holds passwords in the clear: never log it.
  std::string ExpandSecureParams(const std::string& text, TIBDatabase* db,
                                 const std::string& prefix);

  // ------------- replication objects and triggers (Deploy.cpp, Triggers.cpp)
  // Each operation connects the database through ConnectAdmin; the ...In
  // cores work on a connection the caller opened (db with its default
  // transaction, the database's object prefix and id).
  void CreateSystemObjects(int schemaId, int keyLength, int dbId, int groupId);
  void CreateSystemObjectsIn(TIBDatabase* db, const std::string& prefix, int dbId, int schemaId,
                             int groupId, int keyLength);
  void CreateDatabaseObjects(int dbId, int keyLength);
  void DropSystemObjects(int schemaId, int groupId, bool keepData, int dbId);
  void DropSystemObjectsIn(TIBDatabase* db, const std::string& prefix, int dbId, int schemaId,
                           int groupId, bool keepData);
  void DropDatabaseObjects(int dbId, bool keepData);
  void CleanSourceData(int schemaId, int groupId, int targetDbId);
  // mask: the target's DBMASK bits, 0 for the whole group.
  void CleanSourceDataIn(TIBDatabase* db, const std::string& prefix, int schemaId, int groupId,
                         int targetDbId, int mask);
  void AddCustomFields(TIBDatabase* db, const std::string& prefix, int dbId);
  void AddCustomFields(TIBDatabase* db, const TReplDatabaseProperties& props, int dbId);
  void CreateStoredProcedures(int schemaId, int groupId, int targetDbId);
  void CreateStoredProceduresIn(TIBDatabase* source, TIBDatabase* target, int schemaId,
                                int groupId);
  void UpgradeDatabase(int dbId);
  void UpgradeDatabaseIn(TIBDatabase* db, const std::string& prefix, int dbId);
  std::string DatabaseVersion(TIBDatabase* db, const std::string& prefix);
  std::string DatabaseVersion(int dbId);

  // Capture triggers. The input's field letters are found here from the
  // source relation; a relation without key fields is logged and skipped.
  virtual std::string TriggerName(int schemaId, int groupId, const std::string& prefix,
                                  char operationLetter, const std::string& relationName,
                                  int relationId);
  void CreateReplicationTriggers(TIBDatabase* db, TTriggerInput in);
  void CreateHistoryTriggers(TIBDatabase* db, TTriggerInput in);
  // Raises an error naming the relation when its key text cannot be
  // captured unchanged into the log's key columns (see KeyTextProblem).
  void CheckKeyText(TIBDatabase* db, const TTriggerInput& in);
  // Class letter of a source field; raises "Field not found" when missing.
  char FieldClassLetter(TIBDatabase* db, const std::string& relation, const std::string& field);

 protected:
  void DeploySchemaGroup(TIBDatabase* db, const std::string& prefix, int dbId, int schemaId,
                         int groupId, int keyLength);
  void CreateCaptureTriggers(TIBDatabase* db, const std::string& prefix, int schemaId, int groupId,
                             int schemaType, int keyLength);
  void CreateCaptureTriggerSet(TIBDatabase* db, TTriggerInput& in, bool history);
  // Replaces an existing capture trigger whose text is not the current one.
  void RefreshCaptureTrigger(TIBDatabase* db, const std::string& name,
                             const std::string& relationName, const std::string& text);
  // Grants (templates with {X} for P + X) to those of the triggers that
  // exist, in one transaction.
  void GrantToTrigger(TIBDatabase* db, const std::string& prefix,
                      const std::vector<std::string>& triggers,
                      const std::vector<std::string>& grants);
  // Replication user and role as the server reports them (expanded, upper case).
  std::string ReplicationUserName(const std::string& stored, TIBDatabase* db,
                                  const std::string& prefix);
  std::string ReplicationRoleName(const std::string& stored, TIBDatabase* db,
                                  const std::string& prefix);
  std::string ExpandDeployText(const std::string& text, TIBDatabase* db, const std::string& prefix);

 public:
  // ------------------------------- backup, restore and cloning (Backup.cpp)
  // Databases reached by a local path go through the services API; others
  // through the gbak utility on this machine (RunGbak). file may hold macros.
  void BackupDatabase(TIBDatabase* db, const std::string& name, int options,
                      const std::string& file);
  void RestoreDatabase(TIBDatabase* db, const std::string& name, int pageSize, int options,
                       const std::string& file);
  // A configured database with its administrator login; nothing when dbId
  // has no row.
  void BackupDatabaseById(int32_t dbId, const std::string& file, int options);
  void RestoreDatabaseById(int32_t dbId, const std::string& file, int pageSize, int options);
  // Makes targetDbId a copy of the schema's source without its replication
  // objects (metadata only with empty).
  void CloneDatabase(int32_t schemaId, int32_t groupId, bool empty, int32_t targetDbId);
  // Runs gbak with arguments (db's login added) and logs its output.
  void RunGbak(TIBDatabase* db, const std::vector<std::string>& arguments);

  // ------------------------------------------- statistics (Statistics.cpp)
  // Zero the counters of the matching relations / schema rows; 0 in an id
  // matches any. Each runs in the configuration transaction and commits it
  // (retaining when it was running already), also when the statement fails.
  void ClearStatistics(int32_t schemaId, int32_t groupId, int32_t relationId);
  void ClearSchemaStatistics(int32_t schemaId);

  // ------------------------------------------- discovery (Discovery.cpp)
  void DiscoverSchema(int schemaId, int groupId);
  // Core on an open connection of the source database.
  void DiscoverSchemaIn(TIBDatabase* source, const std::string& prefix, int schemaId, int groupId);

  // ------------------------------ cached schema model and target writers
  // Classes live in their own headers (configuration/CachedSchema.h,
  // apply/TargetDatabase.h); they are named here through elaborated type
  // specifiers so this header need not include them.

  // Cached schema model (CachedSchema.cpp). FindCachedRelation returns
  // whether the relation has fields; a relation is read from the
  // configuration at most once while the cache lives.
  bool FindCachedRelation(int32_t schemaId, int32_t groupId,
                          class TReplCachedRelationItem*& relation, bool load, int32_t relationId);
  // False: free the whole tree. True: keep it, reset the per-run state.
  void ResetCache(bool keepItems);
  // The schema items (TReplCachedSchemaItem), created on first use.
  class TSortedClassList& CachedSchemas();
  class TReplCachedSchemaItem* CachedSchema(int32_t schemaId);
  class TReplCachedGroupItem* CachedGroup(class TReplCachedSchemaItem* schema, int32_t groupId);

  // Target writers (TargetDatabase*.cpp). keyColumn is "DBID" or "DBMASK";
  // null when the schema group has no such member.
  virtual std::unique_ptr<class TReplTargetDatabase> CreateTargetDatabase(
      int32_t schemaId, int32_t groupId, const std::string& keyColumn, int32_t keyValue);
  // The commented form of a BLOB value in SQL scripts, and its reading.
  virtual void BlobToText(const std::string& relationName, const std::string& fieldName,
                          std::string& text, const std::string& value, bool binary,
                          const std::string& condition);
  virtual void TextToBlob(const std::string& text, std::string& relationName, std::string& value,
                          std::string& condition, std::string& fieldName);

  // ----------------------------------------------------- replication runs
  // The online run (online/OnlineRun.h) applies the pending changes of a
  // database's log to the targets of their groups. The offline runs
  // (offline/OfflineRun.h) carry them in packages through transfer
  // libraries, recorded in the TRANSFER table of the database on each side:
  // the source side packs pending changes, the target side applies them
  // and answers with acknowledgements that release them at the source.
  void ReplicateOnline(const TOnlineRunParams& params);
  void ReplicateOfflineSource(const TOfflineRunParams& params);
  void ReplicateOfflineTarget(const TOfflineRunParams& params);
  // What the last online or offline run left undone. FailedChanges: changes
  // a target refused (kept in the source's MAN table or answered as
  // failed); PendingChanges: changes left in the log for a target that was
  // unreachable or failed otherwise; FailedSteps: packages that could not
  // be received, processed or sent, and offline steps that failed as a
  // whole; WaitingPackages: data packages kept until their predecessor is
  // processed; Stopped: a stop request ended the run before its end.
  struct TRunOutcome {
    int32_t FailedChanges = 0, PendingChanges = 0, FailedSteps = 0, WaitingPackages = 0;
    bool Stopped = false;
    bool Failed() const {
      return FailedChanges || PendingChanges || FailedSteps || WaitingPackages;
    }
  };
  const TRunOutcome& LastRunOutcome() const { return runOutcome_; }
  // The runs count into it while they work.
  TRunOutcome& RunOutcome() { return runOutcome_; }

  // ------------------------------------------------------ synchronization
  // Sync*.cpp. Compares the tables of a schema's source with those of its
  // targets and brings the targets into line by the relations' SYNCACTIONS
  // (or writes the statements that would). Per-relation and per-target
  // errors are logged and the run goes on; a lost connection ends it.
  void Synchronize(int32_t schemaId, const TIntegerOpenArray& groupIds,
                   const TIntegerOpenArray& tgtDBIds);
  // Reads a SYNCACTIONS text; with resolveNames every condition of an
  // action becomes the value of the named condition it holds (empty when
  // none has that name). A line that is neither an action line nor a named
  // condition raises ETandorError naming the line.
  static void ParseSyncActions(const std::string& text, bool resolveNames, TSyncActions& actions);
  static void FormatSyncActions(const TSyncActions& actions, std::string& text);
  // One relation and action against one target writer: dispatches to the
  // database writer or the SQL text writer; source is the schema's source
  // database with its default transaction.
  virtual void SyncTable(class TReplTargetDatabase& target, const TSyncRecord& sync,
                         TIBDatabase* source, TSyncCounters& counters);
  // What the last Synchronize did: totals, and the relations or targets
  // that failed as a whole (logged on DBLog).
  struct TSyncRunResult {
    int32_t Rows = 0, Inserted = 0, Updated = 0, Deleted = 0, Errors = 0, DBErrors = 0;
    int32_t Failures = 0;
  };
  const TSyncRunResult& LastSyncResult() const { return lastSync_; }
  TSyncRunResult& SyncResult() { return lastSync_; }

  // ------------------------------------------ conflict report as XML
  // ConflictXml.cpp. stream: conflict reports back to back, read from its
  // position to the end; prolog bit 0 or 1 adds the XML declaration, bit 1
  // also the document type line. An empty stream gives an empty text.
  void ConflictsToXml(::TStream& stream, uint8_t prolog, std::string& xml);

 protected:
  // Error log of a failed statement (SQL text, then parameters).
  void LogStatementError(const std::exception& e, const std::string& sql,
                         const std::string& params);
  static std::string StatementParams(const TIBSQL& q);
  static std::string ProcParams(TIBStoredProc& p);
  // Transaction chosen by ExecStatement/QueryValue.
  TIBTransaction* ChooseTransaction(TIBDatabase* db, TIBTransaction* tr);

  TRunOutcome runOutcome_;
  TSyncRunResult lastSync_;
  // Built-in variables (NAME=VALUE lines) of the macro expansion.
  TStrings builtinVariables_;

 private:
  static void FreeCachedSchemas(class TSortedClassList* list);
  std::unique_ptr<class TSortedClassList, void (*)(class TSortedClassList*)> cachedSchemas_{
      nullptr, &TTandor::FreeCachedSchemas};
  TIBDatabase* configDatabase_ = nullptr;  // not owned
  std::unique_ptr<TIBTransaction> configTransaction_;
  TStrings environment_;
  // While an upgrade deploys again: existing capture triggers are brought
  // to the current text instead of being kept.
  bool refreshCaptureTriggers_ = false;
  std::atomic<bool> stopRequested_{false};
  // Handed to trace observers, cleared when the engine goes: a connection
  // may outlive the engine whose log it traces to.
  std::shared_ptr<TTandor*> traceTarget_ = std::make_shared<TTandor*>(this);
};

}  // namespace tandor
