// External files of a log record: files named by fields with option bit 9,
// read from disk (online runs) or from a database's EXT_FILE table.
#include <dirent.h>
#include <fmt/printf.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "DateTime.h"
#include "IBSQL.h"
#include "apply/ReplLogRecord.h"
#include "logging/Stream.h"
#include "text/Trim.h"

namespace tandor {

namespace {

using text::Trim;

TDateTime FileTime(const struct stat& st) {
  std::tm tm{};
  localtime_r(&st.st_mtim.tv_sec, &tm);
  DateParts p;
  p.Year = tm.tm_year + 1900;
  p.Month = tm.tm_mon + 1;
  p.Day = tm.tm_mday;
  p.Hour = tm.tm_hour;
  p.Minute = tm.tm_min;
  p.Second = tm.tm_sec;
  p.Fraction = static_cast<int>(st.st_mtim.tv_nsec / 100000);
  return EncodeDateTime(p);
}

}  // namespace

void TReplLogRecord_Online::LoadExternalFiles(const TTandor::TReplDatabaseProperties& properties) {
  FreeExternals();
  if (ReplType == 'D') return;  // a deleted row needs no files
  for (size_t i = 0; i < FieldDefs.Order.size(); ++i) {
    const TReplFieldItem& f = FieldDefs.ItemAt(i);
    if (!(f.Options & 512)) continue;
    const int pos = static_cast<int>(i);
    std::string value;
    if (TReplLogField* n = GetLogField('N', pos))
      value = n->GetAsString();
    else if (!NoSourceRecord() && HasSourceField(pos))
      value = SourceField(pos).GetAsString();
    if (value.empty()) continue;
    if (ReplType == 'U') {
      TReplLogField* o = GetLogField('O', pos);
      if (o && o->GetAsString() == value) continue;
    }
    std::string path = Trim(value.substr(0, value.find(';')));
    if (!properties.ExtFilePath.empty()) {
      std::string folder = properties.ExtFilePath;
      if (folder.back() != '/' && folder.back() != '\\') folder += '/';
      path = folder + path;
    }
    path = Trim(Replicator->Expand(path));
    for (char& c : path)
      if (c == '\\') c = '/';
    const size_t cut = path.rfind('/');
    const std::string folder =
        cut == std::string::npos ? std::string(".") : path.substr(0, cut + 1);
    const std::string pattern = cut == std::string::npos ? path : path.substr(cut + 1);
    DIR* dir = opendir(folder.c_str());
    if (!dir) continue;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
      if (fnmatch(pattern.c_str(), e->d_name, 0) == 0) names.push_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      const std::string file = (folder == "." ? std::string() : folder) + name;
      struct stat st;
      if (stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      TReplLogExternal ext;
      ext.FieldIndex = pos;
      ext.Size = st.st_size;
      ext.Name = name;
      ext.Stamp = FileTime(st);
      try {
        ext.Owned = std::make_shared<TFileStream>(file, TFileMode::Read);
        ext.Stream = ext.Owned.get();
      } catch (const std::exception& e) {
        Replicator->LogError(e.what());
      }
      Externals.push_back(std::move(ext));
    }
  }
}

void TReplLogRecord_Online::LoadExternalRows(TIBSQL& q) {
  FreeExternals();
  int32_t lastFieldId = -1;
  int lastPosition = -1;
  while (!q.Eof()) {
    const int32_t fieldId = q.FieldByName("FIELDID").AsInteger();
    if (fieldId != lastFieldId) {
      lastFieldId = fieldId;
      lastPosition = -1;
      for (size_t i = 0; i < FieldDefs.Order.size(); ++i)
        if (FieldDefs.ItemAt(i).FieldId == fieldId) lastPosition = static_cast<int>(i);
    }
    if (lastPosition >= 0) {
      TReplLogExternal ext;
      ext.FieldIndex = lastPosition;
      ext.Name = q.FieldByName("NAME").AsString();
      ext.Stamp = q.FieldByName("STAMP").AsDateTime();
      try {
        auto stream = std::make_shared<TMemoryStream>(q.FieldByName("DATA").AsString());
        ext.Size = stream->Size();
        ext.Owned = stream;
        ext.Stream = stream.get();
      } catch (const std::exception& e) {
        Replicator->LogError(e.what());
      }
      Externals.push_back(std::move(ext));
    }
    Replicator->NextQuery(q);
  }
}

}  // namespace tandor
