/*
 * Writes and reads back the JSON status file that reports each task's last runs and, when figures
 * were taken, per-target replication figures. TaskJson and TargetJson turn the status records into
 * JSON, StatusFileText wraps them with the write time, and WriteFileAtomically puts the text on
 * disk through a temporary file and a rename. ReadStatusFile rebuilds the records from that JSON,
 * falling back to empty or zero values for missing or mistyped optional fields, and
 * ReadTargetSuccesses folds the per-target success stamps of all tasks into one map. Time stamps
 * travel as text, and a stamp of 0 means none and is written as null.
 */
#include "StatusFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "db/DateTime.h"

namespace tandor {

using nlohmann::json;

json StampJson(double value) {
  // A value of 0 means no time and becomes JSON null; any other value is formatted as ISO text and
  // cut to its first 19 characters.
  if (value == 0) return nullptr;
  return DateTimeToIsoText(TDateTime{value}).substr(0, 19);
}

json TargetJson(const TTargetStatus& t, std::optional<double> lastSuccess) {
  return {
      {"schema", t.SchemaId},
      {"schemaName", t.SchemaName},
      {"group", t.GroupId},
      {"db", t.DBId},
      {"dbName", t.DBName},
      {"disabled", t.Disabled},
      {"pending", t.Pending},
      {"awaitingAck", t.AwaitingAck},
      {"oldestPending", t.OldestPending ? StampJson(*t.OldestPending) : json(nullptr)},
      {"lagSeconds", t.LagSeconds},
      {"unresolved", t.Unresolved},
      {"lastSuccess", lastSuccess ? StampJson(*lastSuccess) : json(nullptr)},
  };
}

json TaskJson(const TTaskStatus& s) {
  json j = {
      {"task", s.Task},
      {"replType", s.ReplType},
      {"db", s.DBId},
      {"dbName", s.DBName},
      {"lastStart", StampJson(s.LastStart)},
      {"lastEnd", StampJson(s.LastEnd)},
      {"lastSuccess", StampJson(s.LastSuccess)},
      {"result", s.Result.empty() ? json(nullptr) : json(s.Result)},
      {"error", s.Error.empty() ? json(nullptr) : json(s.Error)},
  };
  // The targets array is always written, empty when no figures were taken, while "taken" appears
  // only with figures; a target gets a lastSuccess only if TargetSuccess holds its key.
  json targets = json::array();
  if (s.Figures) {
    j["taken"] = StampJson(s.Figures->Taken);
    for (const TTargetStatus& t : s.Figures->Targets) {
      const auto it = s.TargetSuccess.find(KeyOf(t));
      targets.push_back(TargetJson(
          t, it == s.TargetSuccess.end() ? std::nullopt : std::optional<double>(it->second)));
    }
  }
  j["targets"] = std::move(targets);
  if (!s.FiguresError.empty()) j["figuresError"] = s.FiguresError;
  return j;
}

std::string StatusFileText(const std::vector<TTaskStatus>& tasks, double written) {
  json all = json::array();
  for (const TTaskStatus& s : tasks) all.push_back(TaskJson(s));
  // Messages come from databases in their own character sets: bytes that are
  // not UTF-8 are replaced rather than failing the whole file.
  return json{{"written", StampJson(written)}, {"tasks", std::move(all)}}.dump(
             2, ' ', false, json::error_handler_t::replace) +
         "\n";
}

void WriteFileAtomically(const std::string& path, const std::string& text) {
  // The temporary file sits beside the target, so rename stays within one directory and replaces
  // the target in one step; a reader sees either the old text or the new text.
  const std::string tmp = path + ".tmp";
  const auto fail = [&](const std::string& what) {
    // strerror is read before unlink, which may change errno; the temporary file is removed on
    // every failure path.
    const std::string reason = std::strerror(errno);
    ::unlink(tmp.c_str());
    throw std::runtime_error("Status file \"" + path + "\": " + what + ": " + reason);
  };
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create \"" + tmp + "\"");
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write interrupted by a signal is retried, and short writes advance done until every byte
    // is out.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved around close so that the message reports the write error rather than any
      // error from close.
      const int saved = errno;
      ::close(fd);
      errno = saved;
      fail("cannot write");
    }
    done += static_cast<size_t>(n);
  }
  // The data is flushed to disk before the rename makes it visible under the target name.
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    fail("cannot write");
  }
  if (::close(fd) != 0) fail("cannot write");
  if (::rename(tmp.c_str(), path.c_str()) != 0) fail("cannot replace");
}

namespace {

double StampValue(const json& j) {
  TDateTime value;
  if (!j.is_string() || !TryParseDateTime(j.get<std::string>(), value)) return 0;
  return value.Value;
}

std::string Text(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

template <class T>
T Number(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<T>() : T{};
}

double Stamp(const json& j, const char* key) {
  const auto it = j.find(key);
  return it == j.end() ? 0 : StampValue(*it);
}

}  // namespace

std::vector<TTaskStatus> ReadStatusFile(const std::string& path) {
  std::vector<TTaskStatus> tasks;
  std::ifstream in(path, std::ios::binary);
  // A missing or unopenable file gives an empty list, not an error.
  if (!in) return tasks;
  std::stringstream text;
  text << in.rdbuf();
  // Any JSON error, such as bad syntax, a missing "tasks", "task", "schema", "group" or "db", or
  // one of these with the wrong type, becomes a runtime_error naming the path.
  try {
    const json j = json::parse(text.str());
    for (const json& task : j.at("tasks")) {
      TTaskStatus s;
      s.Task = task.at("task").get<std::string>();
      s.ReplType = Number<int>(task, "replType");
      s.DBId = Number<int32_t>(task, "db");
      s.DBName = Text(task, "dbName");
      s.LastStart = Stamp(task, "lastStart");
      s.LastEnd = Stamp(task, "lastEnd");
      s.LastSuccess = Stamp(task, "lastSuccess");
      s.Result = Text(task, "result");
      s.Error = Text(task, "error");
      s.FiguresError = Text(task, "figuresError");
      const auto targets = task.find("targets");
      // Figures are rebuilt only for a non-empty targets array, so a task saved with figures but
      // no targets reads back without Figures and without its "taken" stamp.
      if (targets != task.end() && !targets->empty()) {
        TSourceStatus figures;
        figures.DBId = s.DBId;
        figures.DBName = s.DBName;
        figures.Taken = Stamp(task, "taken");
        for (const json& t : *targets) {
          TTargetStatus f;
          f.SchemaId = t.at("schema").get<int32_t>();
          f.GroupId = t.at("group").get<int32_t>();
          f.DBId = t.at("db").get<int32_t>();
          f.SchemaName = Text(t, "schemaName");
          f.DBName = Text(t, "dbName");
          f.Disabled = t.value("disabled", false);
          f.Pending = Number<int64_t>(t, "pending");
          f.AwaitingAck = Number<int64_t>(t, "awaitingAck");
          // A null or unparsable stamp reads as 0, which leaves OldestPending unset and records no
          // success for the target.
          if (const double oldest = Stamp(t, "oldestPending")) f.OldestPending = oldest;
          f.LagSeconds = Number<int64_t>(t, "lagSeconds");
          f.Unresolved = Number<int64_t>(t, "unresolved");
          if (const double success = Stamp(t, "lastSuccess")) s.TargetSuccess[KeyOf(f)] = success;
          figures.Targets.push_back(std::move(f));
        }
        s.Figures = std::move(figures);
      }
      tasks.push_back(std::move(s));
    }
  } catch (const json::exception& e) {
    throw std::runtime_error("Status file \"" + path + "\" cannot be read: " + e.what());
  }
  return tasks;
}

std::map<TTargetKey, double> ReadTargetSuccesses(const std::string& path) {
  std::map<TTargetKey, double> result;
  for (const TTaskStatus& task : ReadStatusFile(path))
    for (const auto& [key, value] : task.TargetSuccess) {
      // When several tasks report the same target, the later success stamp wins; for example,
      // 45000.5 replaces 45000.2.
      auto [it, inserted] = result.emplace(key, value);
      if (!inserted && value > it->second) it->second = value;
    }
  return result;
}

}  // namespace tandor
