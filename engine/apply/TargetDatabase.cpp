/*
 * Works on the target side of a change. It formats key text and timestamped conflict lines, and it
 * writes a record's external files into a folder while restoring their file times.
 * TTandor::CreateTargetDatabase reads one target's row from DATABASES joined with SCHEMADB. A
 * nonzero DBTYPE yields a logging target that writes to a file. Any other value connects to the
 * database and prepares the statement that moves its snapshot SEQID forward. Optional columns are
 * then copied onto the target only when they are not NULL.
 */
#include "apply/TargetDatabase.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/printf.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "DateTime.h"
#include "apply/ReplLogRecord.h"
#include "logging/Connect.h"
#include "logging/LogTerm.h"
#include "logging/Stream.h"
#include "text/Trim.h"

namespace tandor {

TReplTargetDatabase::~TReplTargetDatabase() = default;

std::string TReplTargetDatabase::KeyText(const TReplLogRecord& record, bool newKey) {
  // For example, {"7","x"} gives "7|x".
  return TTandor::JoinStrings(newKey ? record.NewKey : record.OldKey, "|");
}

std::string ConflictDescription(TDateTime now, const std::string& text) {
  const DateParts p = DecodeDateTime(now);
  // Fraction is in 100-microsecond units, as FileTime fills it, so 1234 prints as ".123"
  // milliseconds. Each line ends in CRLF.
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:03d}: {}\r\n", p.Year, p.Month,
                     p.Day, p.Hour, p.Minute, p.Second, p.Fraction / 10, text);
}

namespace {

using text::Trim;

bool IsDelimiter(char c) { return c == '/' || c == '\\'; }

// Folders are written with "/" whichever delimiter the configuration uses;
// runs of delimiters collapse into one.
std::string CollapseDelimiters(const std::string& path) {
  // For example, "a\\\\b//c/" becomes "a/b/c/".
  std::string out;
  for (char c : path) {
    if (IsDelimiter(c)) {
      if (out.empty() || out.back() != '/') out += '/';
    } else {
      out += c;
    }
  }
  return out;
}

void SetFileTime(const std::string& file, TDateTime stamp) {
  const DateParts p = DecodeDateTime(stamp);
  std::tm tm{};
  tm.tm_year = p.Year - 1900;
  tm.tm_mon = p.Month - 1;
  tm.tm_mday = p.Day;
  tm.tm_hour = p.Hour;
  tm.tm_min = p.Minute;
  tm.tm_sec = p.Second;
  // -1 lets mktime decide daylight saving for the local date. An unconvertible date leaves the
  // file untouched.
  tm.tm_isdst = -1;
  const time_t t = std::mktime(&tm);
  if (t == static_cast<time_t>(-1)) return;
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = t;
  // Both the access and modification times are set. A Fraction of 1234 gives 123400000 ns.
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(p.Fraction) * 100000L;
  utimensat(AT_FDCWD, file.c_str(), times, 0);
}

}  // namespace

void TReplTargetDatabase::CopyExternalFiles(TReplLogRecord& record, int fieldPosition,
                                            const std::string& value) {
  // Only the text before the first ';' is the path. It is trimmed after expansion.
  std::string path = value.substr(0, value.find(';'));
  if (path.empty()) return;
  if (!ExtFilePath.empty()) {
    std::string folder = ExtFilePath;
    if (!IsDelimiter(folder.back())) folder += '/';
    path = folder + path;
  }
  path = Trim(Replicator->Expand(path));
  // Either delimiter may split the path, and the folder keeps its trailing delimiter. With no
  // delimiter the folder is empty and files go to the working folder.
  const size_t cut = path.find_last_of("/\\");
  std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  folder = CollapseDelimiters(folder);
  if (!folder.empty()) {
    std::error_code ec;
    // Missing parent folders are created too. A failure raises with ekError.
    std::filesystem::create_directories(folder, ec);
    if (ec)
      TandorError(fmt::sprintf("Cannot create folder \"%s\": %s", folder, ec.message()), ekError);
  }
  for (const TReplLogExternal& ext : record.Externals) {
    // Files of other fields, and files whose stream failed to open, are skipped.
    if (ext.FieldIndex != fieldPosition || !ext.Stream) continue;
    const std::string file = folder + ext.Name;
    {
      // The block destroys the output stream before SetFileTime runs, so no buffered write lands
      // after the time is set.
      TFileStream out(file, TFileMode::Create);
      // Offset places the read at this file's bytes within Stream. The loaders shown leave it at
      // 0.
      ext.Stream->SetPosition(ext.Offset);
      char buf[65536];
      int64_t left = ext.Size;
      // The copy runs in 64 KiB chunks. A stream that ends before Size bytes raises with ekError.
      while (left > 0) {
        const size_t n =
            ext.Stream->Read(buf, static_cast<size_t>(std::min<int64_t>(left, sizeof buf)));
        if (n == 0)
          TandorError(fmt::sprintf("External file \"%s\" is shorter than %d bytes", ext.Name,
                                   static_cast<long long>(ext.Size)),
                      ekError);
        out.Write(buf, n);
        left -= static_cast<int64_t>(n);
      }
    }
    SetFileTime(file, ext.Stamp);
  }
}

// ------------------------------------------------------------ factory

std::unique_ptr<TReplTargetDatabase> TTandor::CreateTargetDatabase(int32_t schemaId,
                                                                   int32_t groupId,
                                                                   const std::string& keyColumn,
                                                                   int32_t keyValue) {
  // Only these two names may be spliced into the query as S.<column>.
  if (keyColumn != "DBID" && keyColumn != "DBMASK")
    TandorError(fmt::sprintf("Bad %s value", "KeyColumn"), ekConflict);
  const Variant row = QueryValue(
      ConfigDatabase(),
      fmt::sprintf("SELECT D.FILENAME,D.DBID,D.NAME,D.OBJPREFIX,D.NAME,D.SQLDIALECT,D.DBTYPE,"
                   "S.DBMASK,D.EXTFILEPATH FROM %s D INNER JOIN %s S ON S.DBID=D.DBID "
                   "WHERE S.SCHEMAID=%d AND S.GROUPID=%d AND S.%s=%d",
                   ConfigTable("DATABASES"), ConfigTable("SCHEMADB"), schemaId, groupId, keyColumn,
                   keyValue));
  // No matching configuration row gives no target.
  if (!row.IsArray()) return nullptr;
  const VariantArray& c = row.AsArray();
  // The columns by index are 0 FILENAME, 1 DBID, 2 NAME, 3 OBJPREFIX, 4 NAME, 5 SQLDIALECT, 6
  // DBTYPE, 7 DBMASK and 8 EXTFILEPATH.
  const int32_t dbId = c[1].AsInteger();
  // The builtins are reset before Expand runs on the log file name, so they can take these ids.
  ResetBuiltins({"SCHEMAID", "GROUPID", "DBID"}, true,
                {std::to_string(schemaId), std::to_string(groupId), std::to_string(dbId)});

  std::unique_ptr<TReplTargetDatabase> target;
  if (c[6].AsInteger() != 0) {
    if (DBLog) DBLog->Log(LogName, 0, fmt::sprintf("Connecting \"%s\"", c[4].AsString()));
    auto logger = std::make_unique<TReplTargetDatabase_Logger>(this);
    logger->Logger = std::make_unique<TFileLogger>();
    if (!c[0].IsNull()) logger->Logger->SetLogFile(Expand(c[0].AsString()));
    logger->Logger->SetAutoOpen(true);
    logger->Logger->SetLogFlags(TLogFormatFlags{});
    logger->Logger->SetMaxLineLength(0);
    // The dialect is clamped into 1..3: NULL gives 0 and then 1, and 5 gives 3.
    logger->Dialect = std::clamp(c[5].IsNull() ? 0 : c[5].AsInteger(), 1, 3);
    target = std::move(logger);
  } else {
    std::unique_ptr<TReplConnection> conn = ConnectRepl(schemaId, false, dbId, groupId);
    // A failed connection gives no target.
    if (!conn) return nullptr;
    const int dialect = conn->db()->SQLDialect;
    auto ib = std::make_unique<TReplTargetDatabase_IB>(this, std::move(conn));
    ib->SnapshotQuery = std::make_unique<TIBSQL>(ib->Database(), &ib->Transaction());
    // SEQID<:SEQID2 lets the snapshot only move forward. The table is the object prefix, "REPL$"
    // when NULL, plus "SNAPSHOT", quoted for the dialect.
    ib->SnapshotQuery->SetSQL(fmt::sprintf(
        "UPDATE %s SET SEQID=:SEQID WHERE SCHEMAID=%d AND GROUPID=%d AND DBID=%d AND SEQID<:SEQID2",
        QuoteIdent(dialect, (c[3].IsNull() ? std::string("REPL$") : c[3].AsString()) + "SNAPSHOT"),
        schemaId, groupId, dbId));
    target = std::move(ib);
  }
  // NULL columns leave the target's defaults in place.
  if (!c[1].IsNull()) target->DBId = dbId;
  if (!c[2].IsNull()) target->Name = c[2].AsString();
  if (!c[3].IsNull()) target->ObjPrefix = c[3].AsString();
  if (!c[8].IsNull()) target->ExtFilePath = c[8].AsString();
  if (!c[7].IsNull()) target->DBMask = c[7].AsInteger();
  return target;
}

}  // namespace tandor
