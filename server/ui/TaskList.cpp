/*
 * Builds the cells of the server window's task-list rows, and carries out the task-list commands
 * on the data module. MakeTaskRow reads the task's counters and settings and formats them, while
 * the log record counts come separately from ReadRecordCounts, which queries the database. Every
 * command that changes the list saves to the settings file first, so a refused form stops the
 * command before the list changes. It then changes the module's list and finishes with
 * RenumberTasks, so that each task's Index matches its position in both the module and the file.
 */
#include "TaskList.h"

#include <fmt/format.h>

#include <cmath>

#include "DataModule.h"
#include "DateTime.h"
#include "IBSQL.h"
#include "IBTransaction.h"
#include "ServerSettingsForm.h"
#include "Task.h"
#include "TaskSettings.h"
#include "TaskSettingsForm.h"
#include "text/Trim.h"

namespace tandor::ui {

const std::vector<std::string> kTaskListColumns = {
    "Name",        "Type",         "State",   "Running", "DBId",      "DB name",
    "SchemaId",    "GroupId",      "SrcDBId", "TgtDBId", "Time[sec]", "Count",
    "Rec per min", "Last started", "#log",    "#Man"};

namespace {

std::string IdList(const TIntegerOpenArray& Ids) {
  std::string out;
  // Ids joined with commas and no blanks, e.g. {3,7} gives "3,7"; an empty list gives an empty
  // cell.
  for (size_t i = 0; i < Ids.size(); ++i) out += (i ? "," : "") + std::to_string(Ids[i]);
  return out;
}

int TypeImage(const TTandorTask& Task) {
  // Bit 1 of ReplOptions picks the log variant of the online and offline-target images. Types
  // outside 0 to 4 get no image.
  const bool logMode = (Task.ReplOptions & 1) != 0;
  switch (Task.ReplType) {
    case 0:
      return logMode ? imgOnlineLog : imgOnline;
    case 1:
      return imgOfflineSource;
    case 2:
      return logMode ? imgOfflineTargetLog : imgOfflineTarget;
    case 3:
      return imgOnlineTarget;
    case 4:
      return imgSync;
    default:
      return -1;
  }
}

}  // namespace

std::string RecordsPerMinute(uint32_t Ticks, uint32_t Count) {
  if (Ticks == 0) return "0";
  // Ticks are milliseconds, so 90000 ticks and 45 records give 45 / 1.5 = 30, shown as "30". The
  // "{:.2g}" format keeps two significant digits, so 1234 per minute shows as "1.2e+03".
  const double perMinute = Count / (Ticks / 60000.0);
  return fmt::format("{:.2g}", perMinute);
}

TTaskRow MakeTaskRow(const TTandorTask& Task, const std::optional<TRecordCounts>& Counts) {
  TTaskRow row;
  row.Cells.resize(colCount_);
  row.Cells[colName] = Task.TaskName;
  row.NameImage = Task.Disabled ? imgDisabled : imgEnabled;
  row.TypeImage = TypeImage(Task);
  const bool onEvent =
      Task.ReplOnEvent && (Task.ReplType == 0 || Task.ReplType == 1 || Task.ReplType == 3);
  // Bit 1 is set for a complete cron schedule and bit 2 for event-driven runs, which count only
  // for types 0, 1 and 3. This gives 11, 12 or 13, matching imgStateCron, imgStateEvent and
  // imgStateCronEvent, or no image when neither applies.
  const int s = (Task.Cron.IsIncomplete() ? 0 : 1) + (onEvent ? 2 : 0);
  row.StateImage = s ? 10 + s : -1;
  row.RunningImage = Task.IsRunning() ? imgRunning : -1;
  row.Cells[colDBId] = std::to_string(Task.DBId);
  if (Task.DBId > 0) row.Cells[colDBName] = Task.DBName;
  row.Cells[colSchemaId] = IdList(Task.SchemaIds);
  row.Cells[colGroupId] = IdList(Task.GroupIds);
  row.Cells[colSrcDBId] = IdList(Task.SrcDBIds);
  row.Cells[colTgtDBId] = IdList(Task.TgtDBIds);
  // Each counter is read once, so the time, count and rate cells come from the same values. The
  // time cell is whole seconds, e.g. 90500 ticks shows "90".
  const uint32_t ticks = Task.Ticks.load(), count = Task.Count.load();
  row.Cells[colTime] = std::to_string(ticks / 1000);
  row.Cells[colCount] = std::to_string(count);
  row.Cells[colRecPerMin] = RecordsPerMinute(ticks, count);
  const double started = Task.StartTime.load();
  // A StartTime of zero leaves "Last started" empty.
  if (started != 0) {
    const DateParts p = DecodeDateTime(TDateTime{started});
    row.Cells[colLastStarted] = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", p.Year, p.Month,
                                            p.Day, p.Hour, p.Minute, p.Second);
  }
  if (Counts) {
    row.Cells[colLog] = std::to_string(Counts->Log);
    row.Cells[colMan] = std::to_string(Counts->Man);
  }
  return row;
}

TRecordCounts ReadRecordCounts(TTandorTask& Task) {
  Task.ConnectSource();
  // The guard is declared right after the connect, so the connection is released on every exit,
  // including a failed StartTrans. It is destroyed after tr, so the transaction goes first.
  struct Release {
    TTandorTask& t;
    ~Release() { t.DisconnectSource(); }
  } release{Task};
  TIBDatabase* db = Task.TaskDatabase()->db();
  TIBTransaction tr(db, {"read", "read_committed", "rec_version", "nowait"});
  Task.StartTrans(tr);
  TRecordCounts counts;
  try {
    const std::string& prefix = Task.DBProps.ObjPrefix;
    auto count = [&](const char* table) {
      TIBSQL q(db, &tr);
      q.SetSQL("SELECT COUNT(*) FROM " + TTandor::QuoteIdent(db->SQLDialect, prefix + table));
      Task.RunQuery(q);
      const int64_t n = q.Fields(0).AsInt64();
      Task.CloseQuery(q, true);
      return n;
    };
    counts.Log = count("LOG");
    counts.Man = count("MAN");
  } catch (...) {
    Task.RollbackTrans(tr, false, true);
    throw;
  }
  // The transaction only read, so it is rolled back on success too.
  Task.RollbackTrans(tr, false, true);
  return counts;
}

void RenumberTasks(TTandorDataModule& Module) {
  TIniFile& ini = Module.Ini();
  // The batch collects every Index write, and Commit saves them together.
  TIniBatch batch(ini);
  int i = 0;
  for (const auto& t : Module.Tasks()) {
    t->Index = i;
    ini.WriteInteger(kTaskSectionPrefix + t->TaskName, "Index", i++);
  }
  batch.Commit();
}

int CreateTask(TTandorDataModule& Module, const TTaskSettingsForm& Form, int Position) {
  const auto expand = [&Module](const std::string& s) { return Module.Tandor.Expand(s); };
  // Save validates first and throws before writing anything, so a bad form leaves both the file
  // and the list untouched.
  Form.Save(Module.Ini(), "", expand);
  const int count = static_cast<int>(Module.Tasks().size());
  // Any Position below zero or past the end appends: with 3 tasks, Position 5 gives 3, while
  // Position 0 inserts at the front.
  const int at = Position < 0 || Position > count ? count : Position;
  TTandorTask& task = Module.AddTask(std::make_unique<TTandorTask>(Module), at);
  task.LoadTask(text::Trim(Form.TaskName));
  RenumberTasks(Module);
  return at;
}

void EditTask(TTandorDataModule& Module, int Index, const TTaskSettingsForm& Form) {
  // at throws for an index outside the list.
  TTandorTask& task = *Module.Tasks().at(Index);
  if (task.IsRunning())
    throw ESettingsError(
        fmt::format("Task \"{}\" is running; stop it before changing its settings", task.TaskName));
  const auto expand = [&Module](const std::string& s) { return Module.Tandor.Expand(s); };
  // Passing the current name as the previous one lets Save erase the old section, so a renamed
  // task keeps no section under its old name.
  Form.Save(Module.Ini(), task.TaskName, expand);
  task.LoadTask(text::Trim(Form.TaskName));
  RenumberTasks(Module);
}

bool DeleteTask(TTandorDataModule& Module, int Index) {
  if (Index < 0 || Index >= static_cast<int>(Module.Tasks().size())) return false;
  TTandorTask& task = *Module.Tasks()[Index];
  if (task.IsRunning()) return false;
  // The section is erased before the task object is freed, since its name comes from the task.
  Module.Ini().EraseSection(kTaskSectionPrefix + task.TaskName);
  Module.RemoveTask(Index).reset();
  RenumberTasks(Module);
  return true;
}

bool MoveTask(TTandorDataModule& Module, int Index, int Delta) {
  const int to = Index + Delta;
  const int count = static_cast<int>(Module.Tasks().size());
  // Delta is not limited to one place; any target inside the list is accepted.
  if (Index < 0 || Index >= count || to < 0 || to >= count || Module.RunningTaskCount() > 0)
    return false;
  // BusyCount stays raised while the module's list is rearranged, and the guard lowers it again
  // even when MoveTask or RenumberTasks throws.
  ++Module.BusyCount;
  struct Lower {
    int32_t& n;
    ~Lower() { --n; }
  } lower{Module.BusyCount};
  Module.MoveTask(Index, to);
  RenumberTasks(Module);
  return true;
}

void ApplyServerSettings(TTandorDataModule& Module, const TServerSettingsForm& Form) {
  if (Module.RunningTaskCount() > 0)
    throw ESettingsError("Tasks are running; stop them before changing the settings");
  const auto expand = [&Module](const std::string& s) { return Module.Tandor.Expand(s); };
  // The form is saved before the reload, so the reload reads the new values, and a refused form
  // throws before LoadSettings runs.
  Form.Save(Module.Ini(), expand);
  Module.LoadSettings(false, true);
}

}  // namespace tandor::ui
