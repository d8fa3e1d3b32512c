#pragma once
// The task list of the server window without its widgets: the cells of one
// task's row, the log record counts, and the task-list commands (create,
// edit, delete, move, renumber) that keep the settings file and the data
// module's list in step. Main thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandor {
class TTandorDataModule;
class TTandorTask;
}  // namespace tandor

namespace tandor::ui {

class TTaskSettingsForm;
class TServerSettingsForm;

// Column captions of TaskList, in order.
extern const std::vector<std::string> kTaskListColumns;
enum TTaskColumn {
  colName,
  colType,
  colState,
  colRunning,
  colDBId,
  colDBName,
  colSchemaId,
  colGroupId,
  colSrcDBId,
  colTgtDBId,
  colTime,
  colCount,
  colRecPerMin,
  colLastStarted,
  colLog,
  colMan,
  colCount_
};

// Images of the window's image list that a row refers to.
enum TTaskImage {
  imgDisabled = 0,
  imgEnabled = 1,
  imgSync = 4,
  imgOnline = 5,
  imgOfflineSource = 6,
  imgOnlineLog = 7,
  imgOfflineTarget = 8,
  imgOnlineTarget = 9,
  imgOfflineTargetLog = 10,
  imgStateCron = 11,
  imgStateEvent = 12,
  imgStateCronEvent = 13,
  imgRunning = 14,
};

// Row counts of the task database's log and manual-log tables, read on request.
struct TRecordCounts {
  int64_t Log = 0;
  int64_t Man = 0;
};

struct TTaskRow {
  std::vector<std::string> Cells;  // colCount_ texts (the image columns are empty)
  int NameImage = imgEnabled;
  int TypeImage = -1;
  int StateImage = -1;  // -1: none
  int RunningImage = -1;
};

// Cells and images of a task's row; Counts fills "#log" and "#Man".
TTaskRow MakeTaskRow(const TTandorTask& Task, const std::optional<TRecordCounts>& Counts = {});

// "Rec per min": Count / (Ticks / 60000) with two significant digits, "0"
// when no time passed.
std::string RecordsPerMinute(uint32_t Ticks, uint32_t Count);

// Counts the rows of the task database's LOG and MAN tables in a read
// transaction that is rolled back. Throws database errors.
TRecordCounts ReadRecordCounts(TTandorTask& Task);

// Writes Index = position into every task section (one save) and into the tasks.
void RenumberTasks(TTandorDataModule& Module);

// Saves Form as a new task, inserts it at Position (at the end when -1 or
// past the end), loads it and renumbers. Returns its index. Throws
// ESettingsError (nothing written) on bad input.
int CreateTask(TTandorDataModule& Module, const TTaskSettingsForm& Form, int Position);

// Saves Form over the task at Index (possibly renamed), reloads it and
// renumbers. Refused with ESettingsError while the task runs.
void EditTask(TTandorDataModule& Module, int Index, const TTaskSettingsForm& Form);

// Erases the task's section, frees the task and renumbers. A running task
// is not deleted: returns false.
bool DeleteTask(TTandorDataModule& Module, int Index);

// Moves the task at Index one place up (Delta -1) or down (+1) and
// renumbers. Refused (false) while any task runs or at the end of the list.
bool MoveTask(TTandorDataModule& Module, int Index, int Delta);

// Saves the settings dialog and reloads the settings of every task.
// Refused with ESettingsError while any task runs.
void ApplyServerSettings(TTandorDataModule& Module, const TServerSettingsForm& Form);

}  // namespace tandor::ui
