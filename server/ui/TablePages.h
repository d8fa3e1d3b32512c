#pragma once
// The table pages of the server window without their grids: the log,
// manual-log and transfer tables of the selected task's database, the
// fields and external files of one logged change, the conflict report as
// XML, and the row commands (delete, send a manual-log row back to the log).
// Every statement runs through the task's engine and its counted database
// connection. Main thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandor {
class TTandorTask;
}

namespace tandor::ui {

enum class TTableKind { ReplLog, ManLog, Transfer };

// Rows of a query as the bytes the database sent; nullopt is NULL.
struct TTableData {
  std::vector<std::string> Columns;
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

}  // namespace tandor::ui
