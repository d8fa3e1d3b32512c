/*
 * Reads the task database's log, manual-log and transfer tables for the server window's pages, and
 * runs the row commands on them. Each one-shot read or command opens a TTaskWork, which connects
 * the task's source and starts a read-committed transaction. It then runs statements through
 * SelectRows or Execute and commits; its destructor rolls back whatever was not committed and
 * disconnects. TTableSession instead keeps one transaction open across a page's reads and transfer
 * edits until Close. Table names take the task's object prefix and are quoted for the connection's
 * SQL dialect, and the page queries filter on the task's schema and group ids.
 */
#include "TablePages.h"

#include <fmt/format.h>
#include <strings.h>

#include "DateTime.h"
#include "IBSQL.h"
#include "IBTransaction.h"
#include "SettingsFields.h"
#include "Task.h"
#include "logging/Stream.h"
#include "sync/ConflictXml.h"
#include "text/Trim.h"

namespace tandor::ui {

namespace {

// Rows of Sql in Tr as the bytes the database sent.
TTableData SelectRows(TTandorTask& Task, TIBDatabase* Db, TIBTransaction* Tr,
                      const std::string& Sql) {
  TIBSQL q(Db, Tr);
  q.SetSQL(Sql);
  Task.RunQuery(q);
  TTableData data;
  // The flag comes from the connection's lc_ctype parameter, compared without case, so "utf8"
  // counts too.
  data.Utf8 = strcasecmp(Db->ParamValue("lc_ctype").c_str(), "UTF8") == 0;
  for (const auto& c : q.Columns()) {
    data.Columns.push_back(c.Name);
    // One kind per column, in column order, so Kinds[i] always describes Columns[i] and every row
    // cell i.
    data.Kinds.push_back({c.SQLType, c.SubType, c.Length});
  }
  for (; !q.Eof(); Task.NextQuery(q)) {
    auto& row = data.Rows.emplace_back();
    for (size_t i = 0; i < q.FieldCount(); ++i) {
      const TIBField f = q.Fields(i);
      // A NULL field becomes nullopt, so an empty string and NULL stay distinct for the grid and
      // for UpdateTransfer.
      if (f.IsNull())
        row.emplace_back(std::nullopt);
      else
        row.emplace_back(f.AsString());
    }
  }
  Task.CloseQuery(q, true);
  return data;
}

// The task's database for one piece of work: connected on entry, released
// on exit, with a read-committed transaction committed at the end (rolled
// back after an error).
class TTaskWork {
 public:
  explicit TTaskWork(TTandorTask& Task) : task_(Task) {
    // The connection is taken before the transaction is built. If StartTrans throws, the
    // destructor never runs because construction did not finish, so the catch block has to release
    // the connection itself.
    task_.ConnectSource();
    db_ = task_.TaskDatabase()->db();
    tr_ = std::make_unique<TIBTransaction>(
        db_, std::vector<std::string>{"write", "read_committed", "rec_version", "wait"});
    try {
      task_.StartTrans(*tr_);
    } catch (...) {
      task_.DisconnectSource();
      throw;
    }
  }
  ~TTaskWork() {
    // A transaction still open here was never committed, or its commit failed, so it is rolled
    // back. The transaction is destroyed before the connection is released.
    if (tr_->InTransaction()) task_.RollbackTrans(*tr_, false, true);
    tr_.reset();
    task_.DisconnectSource();
  }
  void Commit() { task_.CommitTrans(*tr_, false); }

  std::string Name(const std::string& Suffix) const {
    return TTandor::QuoteIdent(db_->SQLDialect, task_.DBProps.ObjPrefix + Suffix);
  }
  TTableData Select(const std::string& Sql) { return SelectRows(task_, db_, tr_.get(), Sql); }
  void Execute(const std::string& Sql) {
    TIBSQL q(db_, tr_.get());
    q.SetSQL(Sql);
    task_.RunQuery(q);
    task_.CloseQuery(q, true);
  }
  int Dialect() const { return db_->SQLDialect; }

 private:
  TTandorTask& task_;
  TIBDatabase* db_ = nullptr;
  std::unique_ptr<TIBTransaction> tr_;
};

std::string Where(const TTandorTask& Task, const std::string& Alias) {
  // Schema condition first; the group condition is added with AND only when the task names groups.
  // A non-empty GroupIds list is used in place of the single GroupId. With no conditions at all,
  // the statement gets no WHERE clause.
  std::string where = TTandor::IdCondition(Task.SchemaIds, Alias + "SCHEMAID", "", "");
  if (Task.GroupId > 0 || !Task.GroupIds.empty()) {
    const std::string groups = TTandor::IdCondition(
        Task.GroupIds.empty() ? TIntegerOpenArray{Task.GroupId} : Task.GroupIds, Alias + "GROUPID",
        "", "");
    where += (where.empty() ? "" : " AND ") + groups;
  }
  return where.empty() ? std::string() : " WHERE " + where;
}

}  // namespace

bool TColumnKind::Shown() const {
  // Arrays are never shown. BLOBs are shown only with sub type 1, the text BLOB. All other types
  // are shown.
  if (SQLType == kSqlArray) return false;
  return SQLType != kSqlBlob || SubType == 1;
}

int TTableData::Column(const std::string& Name) const {
  for (size_t i = 0; i < Columns.size(); ++i)
    if (strcasecmp(Columns[i].c_str(), Name.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

std::string TablePageSql(const TTandorTask& Task, TTableKind Kind, int Dialect) {
  const auto name = [&](const char* suffix) {
    return TTandor::QuoteIdent(Dialect, Task.DBProps.ObjPrefix + suffix);
  };
  if (Kind == TTableKind::Transfer)
    return "SELECT * FROM " + name("TRANSFER") + Where(Task, "") + " ORDER BY STAMP DESC";
  // The log and manual-log pages join CONFIG on relation, schema and group, so that RELATIONNAME
  // comes first, ahead of every column of M. Rows are ordered by SEQID, while transfers are
  // ordered newest STAMP first.
  return fmt::format(
      "SELECT S.RELATIONNAME,M.* FROM {} M INNER JOIN {} S ON M.RELATIONID=S.RELATIONID AND "
      "M.SCHEMAID=S.SCHEMAID AND M.GROUPID=S.GROUPID{} ORDER BY M.SEQID",
      name(Kind == TTableKind::ReplLog ? "LOG" : "MAN"), name("CONFIG"), Where(Task, "M."));
}

TTableData ReadTablePage(TTandorTask& Task, TTableKind Kind) {
  TTaskWork work(Task);
  TTableData data = work.Select(TablePageSql(Task, Kind, work.Dialect()));
  work.Commit();
  return data;
}

TTableData ReadLogFields(TTandorTask& Task, int32_t SchemaId, int64_t SeqId) {
  TTaskWork work(Task);
  TTableData data = work.Select(
      fmt::format("SELECT * FROM {}({},{},'',0)", work.Name("FIELD2"), SchemaId, SeqId));
  // The commit comes before the value column is rewritten below; that rewrite works on the rows
  // already in memory.
  work.Commit();
  // The value shown is the column named by the row's data type; the
  // procedure's own DATA_N column is always empty.
  const int type = data.Column("DATATYPE");
  int shown = data.Column("DATA_N");
  // When the procedure has no DATA_N column, one is appended, and every row gets a NULL cell so
  // that row lengths still match Columns.
  if (shown < 0) {
    shown = static_cast<int>(data.Columns.size());
    data.Columns.push_back("DATA_N");
    for (auto& row : data.Rows) row.emplace_back();
  }
  for (auto& row : data.Rows) {
    std::optional<std::string> value;
    if (type >= 0 && row[type]) {
      // The type text is trimmed before lookup, so a DATATYPE of "X " reads column DATA_X. An
      // unknown type, a NULL type or a type naming DATA_N itself leaves the cell NULL.
      const int column = data.Column("DATA_" + text::Trim(*row[type]));
      if (column >= 0 && column != shown) value = row[column];
    }
    row[shown] = value;
  }
  return data;
}

TTableData ReadExtFiles(TTandorTask& Task, int32_t SchemaId, int64_t SeqId) {
  TTaskWork work(Task);
  TTableData data = work.Select(fmt::format("SELECT * FROM {} WHERE SCHEMAID={} AND SEQID={}",
                                            work.Name("EXT_FILE"), SchemaId, SeqId));
  work.Commit();
  return data;
}

void DeleteLogRow(TTandorTask& Task, TTableKind Kind, int32_t SchemaId, int64_t SeqId) {
  TTaskWork work(Task);
  // The two delete procedures take different argument lists: six for LOG_DELETE, four for
  // MAN_DELETE, each with 0 in its fourth place.
  if (Kind == TTableKind::ReplLog)
    work.Execute(fmt::format("EXECUTE PROCEDURE {}({},{},NULL,0,NULL,NULL)",
                             work.Name("LOG_DELETE"), SchemaId, SeqId));
  else
    work.Execute(fmt::format("EXECUTE PROCEDURE {}({},{},NULL,0)", work.Name("MAN_DELETE"),
                             SchemaId, SeqId));
  work.Commit();
}

void ManToLog(TTandorTask& Task, int32_t SchemaId, int64_t SeqId) {
  TTaskWork work(Task);
  // Same procedure as the manual-log delete, but with 1 in the last argument instead of 0.
  work.Execute(
      fmt::format("EXECUTE PROCEDURE {}({},{},NULL,1)", work.Name("MAN_DELETE"), SchemaId, SeqId));
  work.Commit();
}

std::string ConflictXml(const std::string& Conflict) {
  // A report that cannot be read yields its error text instead of an exception, so the page shows
  // the message in place of the XML.
  try {
    TMemoryStream stream(Conflict);
    return ConflictsToXmlText(stream, 0);
  } catch (const std::exception& e) {
    return e.what();
  }
}

const std::vector<std::string> kTransferEditableColumns = {
    "TRANSFERID_ACK", "STAMP_PROC", "STAMP_SENT", "STAMP_REC", "OFFTRANSFER", "RESEND_FLAG"};

namespace {

// The five columns that identify a transfer row in UpdateTransfer's WHERE clause.
const char* const kTransferKey[] = {"SCHEMAID", "STATUS", "GROUPID", "DBID", "TRANSFERID"};

bool Editable(const std::string& Column) {
  // Column names match without case, so "stamp_sent" counts as editable.
  for (const auto& c : kTransferEditableColumns)
    if (strcasecmp(c.c_str(), Column.c_str()) == 0) return true;
  return false;
}

// Refuses a value the column cannot take, naming the row and the column.
void CheckValue(const std::string& Where, const std::string& Column, const TColumnKind& Kind,
                const std::string& Value) {
  const auto refuse = [&](const std::string& what) {
    throw ESettingsError(fmt::format("{}: {} must be {}, not \"{}\"", Where, Column, what, Value));
  };
  switch (Kind.SQLType) {
    case kSqlShort:
    case kSqlLong:
    case kSqlInt64: {
      // After trimming, an optional leading minus must be followed by at least one digit and
      // nothing else: " -12 " passes, while "-", "" and "1e3" are refused. The range of the column
      // type is not checked.
      const std::string v = text::Trim(Value);
      size_t i = v.starts_with('-') ? 1 : 0;
      if (i == v.size() || v.find_first_not_of("0123456789", i) != std::string::npos)
        refuse("a whole number");
      break;
    }
    case kSqlTimestamp:
    case kSqlTypeDate: {
      TDateTime d;
      if (!TryParseDateTime(Value, d)) refuse("a date and time (YYYY-MM-DD hh:mm:ss)");
      break;
    }
    case kSqlText:
    case kSqlVarying:
      // Length is compared with the byte count of the text, and only when the column reports a
      // length above zero.
      if (Kind.Length > 0 && Value.size() > Kind.Length)
        refuse(fmt::format("at most {} bytes long", Kind.Length));
      break;
    default:
      break;
  }
}

}  // namespace

TTableSession::TTableSession(TTandorTask& Task, TTableKind Kind) : task_(Task), kind_(Kind) {
  // If building or starting the transaction fails, the half-made transaction is dropped and the
  // connection released. open_ stays false, because only a finished constructor sets it.
  task_.ConnectSource();
  try {
    tr_ = std::make_unique<TIBTransaction>(
        task_.TaskDatabase()->db(),
        std::vector<std::string>{"write", "read_committed", "rec_version", "wait"});
    task_.StartTrans(*tr_);
  } catch (...) {
    tr_.reset();
    task_.DisconnectSource();
    throw;
  }
  open_ = true;
}

TTableSession::~TTableSession() { Close(); }

bool TTableSession::Valid() const {
  // Valid needs the session open, its database still connected and the transaction still running;
  // Read, UpdateTransfer, Post, Cancel and Restart all refuse otherwise.
  return open_ && tr_->DefaultDatabase() && tr_->DefaultDatabase()->Connected() &&
         tr_->InTransaction();
}

TTableData TTableSession::Read() {
  if (!Valid()) throw ETandorError("The connection of the table page was closed", ekPlain);
  TIBDatabase* db = tr_->DefaultDatabase();
  // The statement is rebuilt on each read, so changes to the task's schema or group ids apply to
  // the next read.
  return SelectRows(task_, db, tr_.get(), TablePageSql(task_, kind_, db->SQLDialect));
}

void TTableSession::UpdateTransfer(
    const TTableData& Data, size_t Row,
    const std::map<std::string, std::optional<std::string>>& Values) {
  if (kind_ != TTableKind::Transfer || Row >= Data.Rows.size())
    throw std::logic_error("no transfer row to update");
  if (!Valid()) throw ETandorError("The connection of the table page was closed", ekPlain);
  TIBDatabase* db = tr_->DefaultDatabase();
  const auto& row = Data.Rows[Row];
  const auto cell = [&](const char* name) -> const std::optional<std::string>& {
    const int c = Data.Column(name);
    if (c < 0)
      throw ETandorError(fmt::format("The transfer table has no column {}", name), ekPlain);
    return row[c];
  };
  const std::string table =
      TTandor::QuoteIdent(db->SQLDialect, task_.DBProps.ObjPrefix + "TRANSFER");
  // This description of the row, built from its key cells ("?" for a NULL cell), prefixes every
  // error message below.
  const std::string where = fmt::format(
      "{} row of transfer {} (schema {}, status {}, group {}, database {})", table,
      cell("TRANSFERID").value_or("?"), cell("SCHEMAID").value_or("?"),
      cell("STATUS").value_or("?"), cell("GROUPID").value_or("?"), cell("DBID").value_or("?"));
  // Every value is checked before the statement is built, so a refused value stops the update
  // before anything reaches the database.
  for (const auto& [name, value] : Values) {
    if (!Editable(name)) throw ESettingsError(fmt::format("{}: {} cannot be changed", where, name));
    cell(name.c_str());  // the column exists
    // The cell call above has already thrown if the column is missing, so the index given to
    // Kinds.at is valid here.
    if (value) CheckValue(where, name, Data.Kinds.at(Data.Column(name)), *value);
  }

  std::string sets;
  // Every editable column is set, not only the changed ones. Columns absent from Values take the
  // value Data holds for this row, and NULL stays NULL.
  for (const auto& c : kTransferEditableColumns) sets += (sets.empty() ? "" : ",") + c + "=:" + c;
  TIBSQL q(db, tr_.get());
  q.SetSQL(fmt::format(
      "UPDATE {} SET {} WHERE SCHEMAID=:SCHEMAID AND STATUS=:STATUS AND GROUPID=:GROUPID AND "
      "DBID=:DBID AND TRANSFERID=:TRANSFERID",
      table, sets));
  for (const auto& c : kTransferEditableColumns) {
    const auto changed = Values.find(c);
    const std::optional<std::string>& v =
        changed != Values.end() ? changed->second : cell(c.c_str());
    if (v)
      q.ParamByName(c).SetString(*v);
    else
      q.ParamByName(c).Clear();
  }
  for (const char* k : kTransferKey) {
    const auto& v = cell(k);
    // A NULL key cell cannot match with "=", so the update is refused before it runs.
    if (!v) throw ETandorError(fmt::format("{}: its key column {} is empty", where, k), ekPlain);
    q.ParamByName(k).SetString(*v);
  }
  task_.RunQuery(q);
  const int64_t rows = q.RowsAffected();
  task_.CloseQuery(q, true);
  // Exactly one row must match the key as it was read; zero rows means the row was changed or
  // deleted after the read.
  if (rows != 1)
    throw ETandorError(fmt::format("{} was not found (changed or deleted meanwhile)", where),
                       ekPlain);
}

void TTableSession::Post() {
  if (!Valid()) throw ETandorError("The connection of the table page was closed", ekPlain);
  // Post commits with true as the second argument, whereas Restart commits with false and then
  // starts the transaction again.
  task_.CommitTrans(*tr_, true);
}

void TTableSession::Cancel() {
  if (!Valid()) throw ETandorError("The connection of the table page was closed", ekPlain);
  task_.RollbackTrans(*tr_, true, false);
}

void TTableSession::Restart() {
  if (!Valid()) throw ETandorError("The connection of the table page was closed", ekPlain);
  task_.CommitTrans(*tr_, false);
  task_.StartTrans(*tr_);
}

void TTableSession::Close() noexcept {
  if (!open_) return;
  // Cleared first, so the destructor's call after an explicit Close returns at once. The database
  // pointer is taken before the transaction that holds it is released.
  open_ = false;
  TIBDatabase* db = tr_->DefaultDatabase();
  try {
    if (tr_->InTransaction()) task_.CommitTrans(*tr_, false);
  } catch (const std::exception& e) {
    task_.LogError(task_.TaskMessage(e.what()));
    // A rollback failing after a failed commit is ignored, because Close must not throw.
    try {
      if (tr_->InTransaction()) task_.RollbackTrans(*tr_, false, true);
    } catch (...) {
    }
  }
  tr_.reset();
  // A reload of the task closes its connection and forgets every use of
  // it; this one is gone then.
  try {
    // Compared by pointer: the connection is released only while the task still holds the same
    // database object that this session used.
    if (db && task_.TaskDatabase() && task_.TaskDatabase()->db() == db) task_.DisconnectSource();
  } catch (const std::exception& e) {
    task_.LogError(task_.TaskMessage(e.what()));
  }
}

}  // namespace tandor::ui
