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
  const std::string tmp = path + ".tmp";
  const auto fail = [&](const std::string& what) {
    const std::string reason = std::strerror(errno);
    ::unlink(tmp.c_str());
    throw std::runtime_error("Status file \"" + path + "\": " + what + ": " + reason);
  };
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create \"" + tmp + "\"");
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      fail("cannot write");
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    fail("cannot write");
  }
  if (::close(fd) != 0) fail("cannot write");
  if (::rename(tmp.c_str(), path.c_str()) != 0) fail("cannot replace");
}

std::map<TTargetKey, double> ReadTargetSuccesses(const std::string& path) {
  std::map<TTargetKey, double> result;
  std::ifstream in(path, std::ios::binary);
  if (!in) return result;
  std::stringstream text;
  text << in.rdbuf();
  try {
    const json j = json::parse(text.str());
    for (const json& task : j.at("tasks"))
      for (const json& t : task.at("targets")) {
        const json& stamp = t.at("lastSuccess");
        TDateTime value;
        if (!stamp.is_string() || !TryParseDateTime(stamp.get<std::string>(), value)) continue;
        const TTargetKey key{t.at("schema").get<int32_t>(), t.at("group").get<int32_t>(),
                             t.at("db").get<int32_t>()};
        auto [it, inserted] = result.emplace(key, value.Value);
        if (!inserted && value.Value > it->second) it->second = value.Value;
      }
  } catch (const json::exception& e) {
    throw std::runtime_error("Status file \"" + path + "\" cannot be read: " + e.what());
  }
  return result;
}

}  // namespace tandor
