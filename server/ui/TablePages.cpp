#include "TablePages.h"

#include <fmt/format.h>
#include <strings.h>

#include "IBSQL.h"
#include "IBTransaction.h"
#include "Task.h"
#include "logging/Stream.h"
#include "sync/ConflictXml.h"
#include "text/Trim.h"

namespace tandor::ui {

namespace {

// The task's database for one piece of work: connected on entry, released
// on exit, with a read-committed transaction committed at the end (rolled
// back after an error).
class TTaskWork {
 public:
  explicit TTaskWork(TTandorTask& Task) : task_(Task) {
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
    if (tr_->InTransaction()) task_.RollbackTrans(*tr_, false, true);
    tr_.reset();
    task_.DisconnectSource();
  }
  void Commit() { task_.CommitTrans(*tr_, false); }

  std::string Name(const std::string& Suffix) const {
    return TTandor::QuoteIdent(db_->SQLDialect, task_.DBProps.ObjPrefix + Suffix);
  }
  TTableData Select(const std::string& Sql) {
    TIBSQL q(db_, tr_.get());
    q.SetSQL(Sql);
    task_.RunQuery(q);
    TTableData data;
    data.Utf8 = strcasecmp(db_->ParamValue("lc_ctype").c_str(), "UTF8") == 0;
    for (const auto& c : q.Columns()) data.Columns.push_back(c.Name);
    for (; !q.Eof(); task_.NextQuery(q)) {
      auto& row = data.Rows.emplace_back();
      for (size_t i = 0; i < q.FieldCount(); ++i) {
        const TIBField f = q.Fields(i);
        if (f.IsNull())
          row.emplace_back(std::nullopt);
        else
          row.emplace_back(f.AsString());
      }
    }
    task_.CloseQuery(q, true);
    return data;
  }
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
  work.Commit();
  // The value shown is the column named by the row's data type; the
  // procedure's own DATA_N column is always empty.
  const int type = data.Column("DATATYPE");
  int shown = data.Column("DATA_N");
  if (shown < 0) {
    shown = static_cast<int>(data.Columns.size());
    data.Columns.push_back("DATA_N");
    for (auto& row : data.Rows) row.emplace_back();
  }
  for (auto& row : data.Rows) {
    std::optional<std::string> value;
    if (type >= 0 && row[type]) {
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
  work.Execute(
      fmt::format("EXECUTE PROCEDURE {}({},{},NULL,1)", work.Name("MAN_DELETE"), SchemaId, SeqId));
  work.Commit();
}

std::string ConflictXml(const std::string& Conflict) {
  try {
    TMemoryStream stream(Conflict);
    return ConflictsToXmlText(stream, 0);
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace tandor::ui
