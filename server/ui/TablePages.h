#pragma once
// The table pages of the server window without their grids: the log,
// manual-log and transfer tables of the selected task's database, the
// fields and external files of one logged change, the conflict report as
// XML, and the row commands (delete, send a manual-log row back to the log).
// Every statement runs through the task's engine and its counted database
// connection. Main thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tandor {
class TTandorTask;
class TIBTransaction;
}  // namespace tandor

namespace tandor::ui {

enum class TTableKind { ReplLog, ManLog, Transfer };

// What a grid needs to know of a column.
struct TColumnKind {
  unsigned SQLType = 0;  // as the client reports it (kSqlText, kSqlBlob, ...)
  int SubType = 0;
  unsigned Length = 0;  // bytes
  // Binary BLOBs and arrays (the stored conflict report, field data) have
  // no text a grid could show; they stay in the rows for the detail pages.
  bool Shown() const;
};

// Rows of a query as the bytes the database sent; nullopt is NULL.
struct TTableData {
  std::vector<std::string> Columns;
  std::vector<TColumnKind> Kinds;  // one per column
  std::vector<std::vector<std::optional<std::string>>> Rows;
  bool Utf8 = false;  // the connection's character set is UTF8

  int Column(const std::string& Name) const;  // -1 when absent
};

// The page's statement for the task (object names quoted for Dialect).
std::string TablePageSql(const TTandorTask& Task, TTableKind Kind, int Dialect);

TTableData ReadTablePage(TTandorTask& Task, TTableKind Kind);
// Logged field values of one change; "DATA_N" holds the column "DATA_" + DATATYPE.
TTableData ReadLogFields(TTandorTask& Task, int32_t SchemaId, int64_t SeqId);
TTableData ReadExtFiles(TTandorTask& Task, int32_t SchemaId, int64_t SeqId);

// Deletes a row of the log (LOG_DELETE) or manual log (MAN_DELETE) and commits.
void DeleteLogRow(TTandorTask& Task, TTableKind Kind, int32_t SchemaId, int64_t SeqId);
// Inserts a manual-log row back into the log and deletes it from the manual log.
void ManToLog(TTandorTask& Task, int32_t SchemaId, int64_t SeqId);

// The stored conflict report as XML without prolog, or the error message
// when it cannot be read.
std::string ConflictXml(const std::string& Conflict);

// Columns of the transfer table the user may change.
extern const std::vector<std::string> kTransferEditableColumns;

// The open transaction of a table page, from entering the page to leaving
// it, on the task's counted connection: edits are written in it, Post
// commits and Cancel rolls back, both keeping it open.
class TTableSession {
 public:
  // Connects the task's database and starts the transaction; throws.
  TTableSession(TTandorTask& Task, TTableKind Kind);
  ~TTableSession();
  TTableSession(const TTableSession&) = delete;
  TTableSession& operator=(const TTableSession&) = delete;

  // False once the connection went (lost, or closed by a reload of the task).
  bool Valid() const;
  TTableKind Kind() const { return kind_; }

  // The page's rows, read in the open transaction.
  TTableData Read();
  // Writes Values (by column name; nullopt for NULL) of the transfer row
  // Row of Data with UPDATE ... WHERE its key, in the open transaction.
  // Only editable columns; values are checked against the column types
  // first. Throws ESettingsError for bad values, database errors as they
  // come; the row then stays as it was.
  void UpdateTransfer(const TTableData& Data, size_t Row,
                      const std::map<std::string, std::optional<std::string>>& Values);
  void Post();     // commit, keeping the transaction
  void Cancel();   // roll back, keeping the transaction
  void Restart();  // commit and start a new transaction
  // Commits (rolls back when that fails) and lets go of the connection;
  // also done by the destructor. Errors are logged on the task's log.
  void Close() noexcept;

 private:
  TTandorTask& task_;
  TTableKind kind_;
  std::unique_ptr<TIBTransaction> tr_;
  bool open_ = false;
};

}  // namespace tandor::ui
