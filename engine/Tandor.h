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
#include "TandorError.h"
#include "Variant.h"

class TLogger;

namespace tandor {

inline constexpr const char* kTandorVersion = "2.0.05";
inline constexpr const char* kOldestUpgradableVersion = "2.0.01";

using TStrings = std::vector<std::string>;
using TIntegerOpenArray = std::vector<int32_t>;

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
  bool TraceSQL = false;
  TOnUpdateStatusEvent OnUpdateStatus;

  TIBTransaction& ConfigTransaction() { return *configTransaction_; }
  // Offline packages carry their strings as UTF-8.
  bool Utf8Packages() const { return utf8Packages_; }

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
  // database is gone and the connection test confirms it (db is then closed).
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
  static TIntegerOpenArray StringsToInts(const std::vector<std::string>& items);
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
  // (declarations of the environment and macro operations go here)

  // ---------------- configuration lookups and connections (Connections.cpp)
  // (declarations of the lookups, connections and replication users go here)

  // ------------- replication objects and triggers (Deploy.cpp, Triggers.cpp)
  // (declarations of deployment and trigger generation go here)

  // ------------------------------------------- discovery (Discovery.cpp)
  // (declarations of schema discovery go here)

  // ---------- cached schema model, log records, target writers, online run
  // (declarations of the replication run go here; classes in their own headers)

 protected:
  // Error log of a failed statement (SQL text, then parameters).
  void LogStatementError(const std::exception& e, const std::string& sql,
                         const std::string& params);
  static std::string StatementParams(TIBSQL& q);
  static std::string ProcParams(TIBStoredProc& p);
  // Transaction chosen by ExecStatement/QueryValue.
  TIBTransaction* ChooseTransaction(TIBDatabase* db, TIBTransaction* tr);

 private:
  TIBDatabase* configDatabase_ = nullptr;  // not owned
  std::unique_ptr<TIBTransaction> configTransaction_;
  TStrings environment_;
  bool utf8Packages_ = true;
  std::atomic<bool> stopRequested_{false};

 protected:
  // Built-in variables (NAME=VALUE lines) of the macro expansion.
  TStrings builtinVariables_;
};

}  // namespace tandor
