/*
 * Implements the engine's shared plumbing: a process-wide message pump that only the installing
 * thread runs, logging and connection tracing, guarded wrappers around statements and
 * transactions, one-shot statements, and helpers that build SQL and log text. Each guarded wrapper
 * makes one database call; on failure it checks whether the connection was lost (which may force
 * it closed), the statement-running ones log the SQL, and the exception is rethrown unless the
 * caller asked to ignore a lost connection. One-shot statements pick a transaction and run inside
 * InTransaction, which starts and commits it only when it was idle. All logging goes through DBLog
 * under LogName and does nothing when DBLog is unset.
 */
#include <fmt/format.h>
#include <fmt/printf.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "DateTime.h"
#include "core/Tandor.h"
#include "core/TransactionScope.h"
#include "logging/Connect.h"
#include "text/Case.h"
#include "text/Trim.h"

namespace tandor {

// ------------------------------------------------------------ message pump

namespace {
std::mutex pumpMutex;
// An empty function means no event loop is installed, which changes how IsMainThread decides and
// makes PumpMessages do nothing.
TMessagePump pumpFunction;   // guarded by pumpMutex
std::thread::id pumpThread;  // guarded by pumpMutex
}  // namespace

void InstallMessagePump(TMessagePump pump) {
  std::lock_guard<std::mutex> lock(pumpMutex);
  pumpFunction = std::move(pump);
  // The installing thread becomes the only one that PumpMessages will run the pump on.
  pumpThread = std::this_thread::get_id();
}

bool TTandor::IsMainThread() {
  {
    std::lock_guard<std::mutex> lock(pumpMutex);
    // With a pump installed, the main thread is whichever thread installed it, not the process's
    // first thread.
    if (pumpFunction) return std::this_thread::get_id() == pumpThread;
  }
  // Without an event loop the process's first thread is the main one.
  return gettid() == getpid();
}

// ------------------------------------------------------------ construction

TTandor::TTandor() {
  ResetBuiltins({"DUMMY"}, true, {"DUMMY"});
  // Starts with no database; SetConfigDatabase attaches one later.
  configTransaction_ = std::make_unique<TIBTransaction>(
      nullptr, TStrings{"write", "read_committed", "rec_version", "wait"});
}

TTandor::~TTandor() {
  *traceTarget_ = nullptr;
  // Destructors must not throw, so a failed final commit is swallowed.
  try {
    if (configTransaction_->InTransaction()) configTransaction_->Commit();
  } catch (...) {
    // A lost configuration connection leaves nothing to commit.
  }
}

void TTandor::SetConfigDatabase(TIBDatabase* db) {
  // Setting the same connection again keeps the running configuration transaction untouched.
  if (db == configDatabase_) return;
  // Pending configuration work is committed on the old connection before the transaction is
  // pointed at the new one.
  if (configTransaction_->InTransaction()) configTransaction_->Commit();
  configDatabase_ = db;
  configTransaction_->SetDefaultDatabase(db);
  // The first engine given a shared connection keeps its trace.
  if (db && !db->OnTrace) TraceConnection(*db);
}

// ------------------------------------------------------------ logging

namespace {
// A statement's text as logged: without the line ends that end it.
std::string TrimLineEnds(const std::string& sql) { return text::TrimRight(sql, "\r\n"); }
}  // namespace

void TTandor::VerboseLog(const std::string& text) {
  if (LogVerbose && DBLog) DBLog->Log(LogName, 0, text);
}

void TTandor::LogError(const std::string& text) {
  if (DBLog) DBLog->Log(LogName, 3, text);
}

void TTandor::LogInfo(const std::string& text) {
  if (DBLog) DBLog->Log(LogName, 0, text);
}

void TTandor::LogStatementError(const std::exception& e, const std::string& sql,
                                const std::string& params) {
  // The statement text and its parameters are controlled by separate flags, so either can be
  // logged alone.
  if (LogErrSQLCmds) {
    LogError(fmt::sprintf("SQL exec error \"%s\" in \"%s\"", e.what(), TrimLineEnds(sql)));
  }
  if (LogErrSQLParams && !params.empty()) LogError(params);
}

namespace {
// A secret shows only whether it is NULL.
std::string LogValue(const Variant& v, bool secret) {
  if (v.IsEmpty()) return "NULL";
  if (secret) return "***";
  return "'" + TTandor::EscapeLogValue(v.AsString()) + "'";
}

}  // namespace

// Builds "NAME"='value' pairs joined by commas, e.g. "ID"='7',"PWD"=***; an unprepared statement
// yields an empty string, which callers treat as nothing to append.
std::string TTandor::StatementParams(const TIBSQL& q) {
  if (!q.Prepared()) return {};
  std::string out;
  for (size_t i = 0; i < q.ParamCount(); ++i) {
    const TIBParam& p = q.Params(i);
    if (!out.empty()) out += ",";
    out += fmt::sprintf("\"%s\"=%s", p.Name(), LogValue(p.Value(), p.Secret()));
  }
  return out;
}

void TTandor::TraceConnection(TIBDatabase& db) {
  // The callback holds traceTarget_ itself rather than this, and resolves the engine on every
  // event, so it sees the cleared pointer once the engine is destroyed.
  db.OnTrace = [target = traceTarget_](const TIBDatabase& traced, TTraceEvent event,
                                       const TIBSQL* statement, const std::string& text) {
    TTandor* engine = *target;
    if (!engine || !engine->DBLog) return;
    std::string line = fmt::sprintf("SQL trace \"%s\": ", traced.DatabaseName);
    switch (event) {
      case TTraceEvent::Connect:
        line += "connected";
        break;
      case TTraceEvent::Disconnect:
        line += "disconnecting";
        break;
      case TTraceEvent::Start:
        line += "start transaction";
        break;
      case TTraceEvent::Commit:
        line += "commit";
        break;
      case TTraceEvent::Rollback:
        line += "rollback";
        break;
      case TTraceEvent::Execute:
      case TTraceEvent::Error: {
        // An execute or failure event without a statement is not logged at all.
        if (!statement) return;
        line += event == TTraceEvent::Error ? "failed \"" : "execute \"";
        line += TrimLineEnds(statement->SQL()) + "\"";
        const std::string params = StatementParams(*statement);
        if (!params.empty()) line += " with " + params;
        if (event == TTraceEvent::Error) line += ": " + text;
        break;
      }
    }
    // Information even for a failure: the caller decides whether it is an
    // error (many failures are expected and handled), and reports it.
    engine->DBLog->Log(engine->LogName, 0, line);
  };
}

// Like StatementParams but with a direction letter per parameter, e.g. "ID":I='7'; a value is
// hidden when either its name counts as secret or the matching input parameter was marked secret.
std::string TTandor::ProcParams(TIBStoredProc& p) {
  if (!p.Prepared()) return {};
  std::string out;
  for (const auto& pp : p.ParamList()) {
    const char* dir = "U";
    switch (pp.ParamType) {
      case TParamType::ptInput:
        dir = "I";
        break;
      case TParamType::ptOutput:
        dir = "O";
        break;
      case TParamType::ptInputOutput:
        dir = "I/O";
        break;
      case TParamType::ptResult:
        dir = "R";
        break;
      default:
        break;
    }
    const TIBParam* input = p.Query().FindParam(pp.Name);
    const bool secret = TIBParam::IsSecretName(pp.Name) || (input && input->Secret());
    if (!out.empty()) out += ",";
    out += fmt::sprintf("\"%s\":%s=%s", pp.Name, dir, LogValue(p.ParamValue(pp), secret));
  }
  return out;
}

// ------------------------------------------------------------ lost connection

bool TTandor::IsLostConnectionCode(int64_t code) {
  if (code >= 335544719 && code <= 335544727) return true;  // network and connection errors
  switch (code) {
    case 335544741:  // connection lost to database
    case 335544528:  // database shutdown
    case 335544648:  // connection lost
    case 335544856:  // connection shutdown
    case 335544971:  // server shutdown
    case 335544324:  // invalid database handle (attachment gone)
      return true;
    default:
      return false;
  }
}

// Returns true only when some code in an EIBError is a lost-connection code and the connection, if
// one is given, no longer answers; a failed ping may close it, which is why the wrappers call this
// even when they ignore the result.
bool TTandor::IsConnectionLost(const std::exception& e, TIBDatabase* db) {
  const auto* ib = dynamic_cast<const EIBError*>(&e);
  if (!ib) return false;
  const auto& codes = ib->Codes();
  if (!std::any_of(codes.begin(), codes.end(), IsLostConnectionCode)) return false;
  if (!db) return true;
  try {
    return !db->PingOrForceClose();
  } catch (...) {
    // If the ping itself throws, the connection's own state decides.
    return !db->Connected();
  }
}

// ------------------------------------------------------------ guarded operations

void TTandor::RunQuery(TIBSQL& query) {
  try {
    query.ExecQuery();
  } catch (const std::exception& e) {
    // Called for its effect on the connection; the statement is still logged and the error
    // rethrown.
    IsConnectionLost(e, query.Database());
    LogStatementError(e, query.SQL(), LogErrSQLParams ? StatementParams(query) : std::string());
    throw;
  }
}

void TTandor::OpenDataSet(TIBDataSet2& ds) {
  try {
    ds.Open();
  } catch (const std::exception& e) {
    IsConnectionLost(e, ds.Query().Database());
    LogStatementError(e, ds.SelectSQL(),
                      LogErrSQLParams ? StatementParams(ds.Query()) : std::string());
    throw;
  }
}

void TTandor::RunProc(TIBStoredProc& proc) {
  try {
    proc.ExecProc();
  } catch (const std::exception& e) {
    IsConnectionLost(e, proc.Query().Database());
    LogStatementError(e, proc.SQL(), LogErrSQLParams ? ProcParams(proc) : std::string());
    throw;
  }
}

void TTandor::NextQuery(TIBSQL& query) {
  try {
    query.Next();
  } catch (const std::exception& e) {
    IsConnectionLost(e, query.Database());
    throw;
  }
}

void TTandor::NextDataSet(TIBDataSet2& ds) {
  try {
    ds.Next();
  } catch (const std::exception& e) {
    IsConnectionLost(e, ds.Query().Database());
    throw;
  }
}

void TTandor::CloseQuery(TIBSQL& query, bool ignoreLost) {
  try {
    query.Close();
  } catch (const std::exception& e) {
    // The connection check runs even when ignoreLost is false, so a dead connection is still
    // closed before the error is rethrown.
    if (IsConnectionLost(e, query.Database()) && ignoreLost) return;
    throw;
  }
}

void TTandor::CloseDataSet(TIBDataSet2& ds, bool ignoreLost) {
  try {
    ds.Close();
  } catch (const std::exception& e) {
    if (IsConnectionLost(e, ds.Query().Database()) && ignoreLost) return;
    throw;
  }
}

void TTandor::StartTrans(TIBTransaction& tr) {
  try {
    tr.StartTransaction();
  } catch (const std::exception& e) {
    IsConnectionLost(e, tr.DefaultDatabase());
    throw;
  }
}

void TTandor::CommitTrans(TIBTransaction& tr, bool retaining) {
  // Committing an idle transaction is a no-op rather than an error.
  if (!tr.InTransaction()) return;
  try {
    if (retaining)
      tr.CommitRetaining();
    else
      tr.Commit();
  } catch (const std::exception& e) {
    IsConnectionLost(e, tr.DefaultDatabase());
    throw;
  }
}

void TTandor::RollbackTrans(TIBTransaction& tr, bool retaining, bool ignoreLost) {
  if (!tr.InTransaction()) return;
  try {
    if (retaining)
      tr.RollbackRetaining();
    else
      tr.Rollback();
  } catch (const std::exception& e) {
    // On a lost connection there is nothing left to roll back, so the caller may choose to swallow
    // the error.
    if (IsConnectionLost(e, tr.DefaultDatabase()) && ignoreLost) return;
    throw;
  }
}

// ------------------------------------------------------------ one-shot statements

TIBTransaction* TTandor::ChooseTransaction(TIBDatabase* db, TIBTransaction* tr) {
  // An explicit transaction wins; otherwise the configuration connection uses the engine's own
  // transaction and any other connection its default one.
  if (tr) return tr;
  if (db == configDatabase_ && db) return configTransaction_.get();
  if (!db->DefaultTransaction)
    TandorError("Database \"" + db->DatabaseName + "\" has no default transaction", ekError);
  return db->DefaultTransaction;
}

int64_t TTandor::ExecStatement(TIBDatabase* db, const std::string& sql, TIBTransaction* tr) {
  TIBTransaction* t = ChooseTransaction(db, tr);
  TIBSQL q(db, t);
  q.ParamCheck = false;
  q.SetSQL(sql);
  int64_t rows = 0;
  // The row count is read before closing, while the statement still holds it.
  InTransaction(*this, *t, [&] {
    RunQuery(q);
    rows = q.RowsAffected();
    q.Close();
  });
  return rows;
}

Variant TTandor::QueryValue(TIBDatabase* db, const std::string& sql, TIBTransaction* tr) {
  TIBTransaction* t = ChooseTransaction(db, tr);
  TIBSQL q(db, t);
  q.SetSQL(sql);
  Variant result = Variant::MakeNull();
  InTransaction(*this, *t, [&] {
    RunQuery(q);
    // No row leaves the result NULL; one column gives its value directly; several columns give an
    // array in column order.
    if (!q.Eof()) {
      if (q.FieldCount() == 1) {
        result = q.Fields(0).AsVariant();
      } else {
        VariantArray row;
        for (size_t i = 0; i < q.FieldCount(); ++i) row.push_back(q.Fields(i).AsVariant());
        result = Variant(std::move(row));
      }
    }
    // Closing ignores a lost connection so that a value already read is still returned.
    CloseQuery(q, true);
  });
  return result;
}

// ------------------------------------------------------------ status and stopping

void TTandor::DoUpdateStatus(uint32_t aTicks, uint32_t aCnt) {
  if (OnUpdateStatus) OnUpdateStatus(this, aTicks, aCnt);
}

void TTandor::PumpMessages() {
  TMessagePump pump;
  {
    std::lock_guard<std::mutex> lock(pumpMutex);
    if (!pumpFunction || std::this_thread::get_id() != pumpThread) return;
    // The pump is copied and run outside the lock, so a pump that calls back into IsMainThread or
    // PumpMessages cannot deadlock on the non-recursive mutex.
    pump = pumpFunction;
  }
  // A pump that returns false stands for a request to stop; the flag is only ever set here, never
  // cleared.
  if (!pump()) stopRequested_ = true;
}

bool TTandor::StopRequested() { return stopRequested_; }

TDateTime TTandor::NowStamp() const { return NowAsUTC ? NowUtc() : NowLocal(); }

// ------------------------------------------------------------ quoting

namespace {
using text::TrimBlanks;
using text::TrimRight;
using text::Upper;
}  // namespace

std::string TTandor::QuoteIdent(int dialect, const std::string& name) {
  // Dialect 1 has no quoted identifiers, so the name is trimmed and upper-cased instead; other
  // dialects keep case and quote it, e.g. a"b becomes "a""b".
  if (dialect == 1) return Upper(TrimBlanks(name));
  std::string out = "\"";
  for (char c : TrimRight(name)) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// Gives the form a name takes in the catalogue for the dialect, matching QuoteIdent without the
// quotes, so names can be compared.
std::string TTandor::NormalizeIdent(int dialect, const std::string& name) {
  if (dialect == 1) return Upper(TrimBlanks(name));
  return TrimRight(name);
}

std::string TTandor::ConfigTable(const std::string& baseName) const {
  return QuoteIdent(ConfigDialect(), ConfigDatabasePrefix + baseName);
}

// Without a configuration connection, dialect 3 is assumed.
int TTandor::ConfigDialect() const { return configDatabase_ ? configDatabase_->SQLDialect : 3; }

// ------------------------------------------------------------ value helpers

std::string TTandor::DateTimeToSQL(TDateTime value) {
  // A zero date stands for no value and is written as NULL; otherwise the text is dd.mm.yyyy
  // hh:mm:ss with the fraction dropped.
  if (value.Value == 0) return "NULL";
  const DateParts p = DecodeDateTime(value);
  return fmt::format("'{:02d}.{:02d}.{:04d} {:02d}:{:02d}:{:02d}'", p.Day, p.Month, p.Year, p.Hour,
                     p.Minute, p.Second);
}

// Only doubles single quotes (O'Neil becomes O''Neil); callers add the enclosing quotes.
std::string TTandor::QuoteSQLString(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::string TTandor::FieldToSQL(const TDataSetField& field) {
  if (field.IsNull()) return "NULL";
  const Variant v = field.Value();
  std::string text;
  switch (field.DataType()) {
    case TFieldType::ftMemo:
    case TFieldType::ftBlob:
      // Memo and blob contents are not inlined as values; they are written as NULL with the
      // content kept in a comment.
      return "NULL /*" + EscapeComment(v.AsString()) + "*/";
    case TFieldType::ftDate: {
      const DateParts p = DecodeDateTime(v.AsDateTime());
      text = fmt::format("{:04d}-{:02d}-{:02d}", p.Year, p.Month, p.Day);
      break;
    }
    case TFieldType::ftTime: {
      const DateParts p = DecodeDateTime(v.AsDateTime());
      // Fraction is in 1/10000 s, so dividing by 10 gives milliseconds, e.g. 1234 becomes 123.
      text =
          fmt::format("{:02d}-{:02d}-{:02d}.{:03d}", p.Hour, p.Minute, p.Second, p.Fraction / 10);
      break;
    }
    case TFieldType::ftDateTime: {
      const DateParts p = DecodeDateTime(v.AsDateTime());
      text = fmt::format("{:04d}-{:02d}-{:02d} {:02d}-{:02d}-{:02d}.{:03d}", p.Year, p.Month, p.Day,
                         p.Hour, p.Minute, p.Second, p.Fraction / 10);
      break;
    }
    default:
      // Numbers are written with "." whatever the locale (Variant text).
      text = QuoteSQLString(v.AsString());
      break;
  }
  return "'" + text + "'";
}

std::string TTandor::EscapeComment(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == '\\' || (c == '*' && i + 1 < text.size() && text[i + 1] == '/'))
      out += fmt::format("\\{:02X}", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string TTandor::EscapeLogValue(const std::string& text) {
  std::string out;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Control characters become \xNN and quotes and backslashes get a backslash, so a logged value
    // stays on one line inside its quotes.
    if (c < 32)
      out += fmt::sprintf("\\x%.2x", c);
    else if (c == '\'' || c == '\\')
      out += std::string("\\") + ch;
    else
      out += ch;
  }
  return out;
}

std::string TTandor::IdCondition(const TIntegerOpenArray& ids, const std::string& column,
                                 const std::string& before, const std::string& after) {
  // No ids gives an empty string without the before and after text, so callers can append it
  // unconditionally.
  if (ids.empty()) return {};
  // For column ID with before " AND ": {7} gives " AND ID=7" and {1,2} gives " AND ID IN (1,2)".
  std::string r = ids.size() == 1 ? column + "=" + std::to_string(ids[0])
                                  : column + " IN (" + JoinStrings(IntsToStrings(ids), ",") + ")";
  return before + r + after;
}

std::string TTandor::IntOrNull(int64_t value) {
  // Zero stands for no id and is written as NULL.
  return value == 0 ? std::string("NULL") : std::to_string(value);
}

std::vector<std::string> TTandor::SplitString(const std::string& text, char separator) {
  std::vector<std::string> out;
  // Empty text gives no items, while other input keeps empty pieces: "a,,b" gives a, "", b and
  // "a," gives a, "".
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t p = text.find(separator, start);
    out.push_back(text.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

std::vector<std::string> TTandor::IntsToStrings(const TIntegerOpenArray& ids) {
  std::vector<std::string> out;
  for (int32_t i : ids) out.push_back(std::to_string(i));
  return out;
}

std::string TTandor::JoinStrings(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace tandor
