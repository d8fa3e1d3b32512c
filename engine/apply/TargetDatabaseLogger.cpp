// The SQL text writer: appends the statements of each record, and its BLOB
// values as comments, to a script file.
#include <fmt/format.h>
#include <fmt/printf.h>

#include "DateTime.h"
#include "apply/ReplLogRecord.h"
#include "apply/TargetDatabase.h"
#include "logging/LogTerm.h"
#include "logging/Stream.h"

namespace tandor {

TReplTargetDatabase_Logger::TReplTargetDatabase_Logger(TTandor* replicator)
    : TReplTargetDatabase(replicator) {}

TReplTargetDatabase_Logger::~TReplTargetDatabase_Logger() = default;

namespace {

// SQL literal of a field value; date and time values as "yyyy-mm-dd" and
// "hh-nn-ss.zzz", which the server reads back.
std::string Literal(const TReplLogField* v) {
  // A missing field and a null value both give the bare word NULL.
  if (!v || v->IsNull()) return "NULL";
  std::string text;
  const uint8_t type = v->DataType();
  if (type == fdDate || type == fdTime || type == fdDateTime) {
    const DateParts p = DecodeDateTime(v->AsDateTime());
    const std::string date = fmt::format("{:04d}-{:02d}-{:02d}", p.Year, p.Month, p.Day);
    const std::string time =
        fmt::format("{:02d}-{:02d}-{:02d}.{:03d}", p.Hour, p.Minute, p.Second, p.Fraction / 10);
    text = type == fdDate ? date : type == fdTime ? time : date + " " + time;
  } else {
    text = v->GetAsString();
  }
  // Every non-null value, numbers included, is written as a quoted string after QuoteSQLString.
  return "'" + TTandor::QuoteSQLString(text) + "'";
}

std::string KeyLiteral(const std::string& text) {
  // Empty key text stands for a NULL key.
  if (text.empty()) return "NULL";
  return "'" + TTandor::QuoteSQLString(text) + "'";
}

}  // namespace

void TReplTargetDatabase_Logger::ApplyRecord(TReplLogRecord& record, uint16_t options,
                                             int32_t& applied, TMemoryStream& conflict) {
  conflict.Clear();
  // In log or target mode the script writer writes nothing, and the record is not counted as
  // applied.
  if (options & (roLogMode | roTargetMode)) return;
  const char op = record.ReplType;
  // A script names the row by its key values written out.
  record.FieldDefs.BuildKeyConds(Dialect, Dialect, record.NewKey, record.OldKey, op);
  const TReplFieldDefs& defs = record.FieldDefs;
  const bool proc = defs.TargetType == 'P';
  const std::string target = TTandor::QuoteIdent(Dialect, defs.TargetName);

  std::vector<std::string> names, literals;
  std::vector<int> blobs;  // positions whose value follows as a BLOB comment
  std::map<int, std::string> externalValues;
  // A table delete gathers no values; its statement is the key condition alone.
  if (proc || op != 'D') {
    // Key fields first, then the other fields.
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < defs.Order.size(); ++i) {
        const auto [type, pos] = defs.Order[i];
        // Pass 0 takes only key fields (type 1), pass 1 only the others, so the keys come first in
        // the statement.
        if ((pass == 0) != (type == 1)) continue;
        if (!defs.IsAssignable(type, pos, op)) continue;
        const TReplFieldItem& f = defs.ItemAt(i);
        const std::string name = TTandor::QuoteIdent(Dialect, f.TargetName);
        if (type == 1) {
          const auto k = static_cast<size_t>(pos);
          // A procedure delete passes the old key values; every other case passes the new ones.
          const std::string text =
              proc && op == 'D' && k < record.OldKey.size()
                  ? record.OldKey[k]
                  : (k < record.NewKey.size() ? record.NewKey[k] : std::string());
          names.push_back(name);
          literals.push_back(KeyLiteral(text));
          continue;
        }
        // A field that is in neither the source nor the log's new values is reported and left out
        // of the statement.
        if (!record.HasSourceField(static_cast<int>(i)) &&
            !record.GetLogField('N', static_cast<int>(i))) {
          Replicator->LogError(fmt::sprintf("Field \"%s\" not found in relation \"%s\"",
                                            f.FieldName, defs.RelationName));
          continue;
        }
        TReplLogField* v = record.NewValue(static_cast<int>(i));
        // The external value is recorded even when empty, but only non-empty ones are copied
        // below.
        if (f.Options & 512) externalValues[static_cast<int>(i)] = v ? v->GetAsString() : "";
        // A non-empty BLOB is left out of the statement and written after it as a BLOB comment. A
        // procedure still needs its argument in place, so it gets NULL there.
        if (v && v->IsBlob() && !v->IsNull() && !v->GetAsString().empty()) {
          blobs.push_back(static_cast<int>(i));
          if (proc) {
            names.push_back(name);
            literals.push_back("NULL");
          }
          continue;
        }
        names.push_back(name);
        literals.push_back(Literal(v));
      }
    }
  }

  std::string statement;
  if (proc) {
    statement = fmt::sprintf("EXECUTE PROCEDURE %s (", target) + "'" + std::string(1, op) + "'";
    for (size_t k = 0; k < names.size(); ++k) statement += ",/*" + names[k] + "=*/" + literals[k];
    statement += ");";
  } else if (op == 'D') {
    statement = fmt::sprintf("DELETE FROM %s WHERE %s;", target, defs.TargetKeyCond);
  } else if (op == 'I') {
    statement = fmt::sprintf("INSERT INTO %s(", target) + TTandor::JoinStrings(names, ",") +
                ")\r\nVALUES(" + TTandor::JoinStrings(literals, ",") + ");";
  } else if (op == 'U') {
    std::vector<std::string> pairs;
    for (size_t k = 0; k < names.size(); ++k) pairs.push_back(names[k] + "=" + literals[k]);
    // An update with no assignable fields gets no statement. Only the sequence comment line is
    // then written.
    if (!pairs.empty())
      statement = fmt::sprintf("UPDATE %s SET ", target) + TTandor::JoinStrings(pairs, ",") +
                  "\r\nWHERE " + defs.TargetKeyCond + ";";
  }

  std::string text;
  // The timestamp comment comes before the first record this writer logs, and before no later one.
  if (!preambleWritten_) {
    const DateParts p = DecodeDateTime(Replicator->NowStamp());
    text += fmt::format("/* @{:04d}{:02d}{:02d} {:02d}{:02d}{:02d} */\r\n", p.Year, p.Month, p.Day,
                        p.Hour, p.Minute, p.Second);
    preambleWritten_ = true;
  }
  text += fmt::sprintf("/* #%d */\r\n", record.SeqId);
  Logger->Log(Replicator->LogName, 0, text + statement + "\r\n");

  // BLOB comments follow their statement and name the row by TargetKeyCond. A delete has none.
  if (op != 'D') {
    for (int i : blobs) {
      const TReplFieldItem& f = defs.ItemAt(static_cast<size_t>(i));
      TReplLogField* v = record.NewValue(i);
      std::string blobText;
      Replicator->BlobToText(target, TTandor::QuoteIdent(Dialect, f.TargetName), blobText,
                             v->GetAsString(), v->DataType() != fdMemo, defs.TargetKeyCond);
      if (!blobText.empty()) Logger->Log(Replicator->LogName, 0, blobText);
    }
  }
  for (const auto& [position, value] : externalValues)
    if (!value.empty()) CopyExternalFiles(record, position, value);
  // Counted as applied even when no statement was written.
  ++applied;
}

// ------------------------------------------------------------ BLOB comments

void TTandor::BlobToText(const std::string& relationName, const std::string& fieldName,
                         std::string& text, const std::string& value, bool binary,
                         const std::string& condition) {
  text.clear();
  // An empty value gives empty text, which ApplyRecord does not log.
  if (value.empty()) return;
  text = fmt::sprintf("/* %s%s.%s %s\r\n", binary ? "BLOB_BIN:" : "BLOB_TXT:", relationName,
                      fieldName, condition);
  // Binary values are written as two upper-case hex digits per byte, 80 digits (40 bytes) per
  // line; bytes 1F A0 give "1FA0".
  if (binary) {
    static const char* const hex = "0123456789ABCDEF";
    size_t column = 0;
    for (unsigned char c : value) {
      if (column == 80) {
        text += "\r\n";
        column = 0;
      }
      text += hex[c >> 4];
      text += hex[c & 15];
      column += 2;
    }
  } else {
    std::string body;
    for (char c : value) {
      body += c;
      if (c == '\\') body += '\\';
    }
    // "*/" would end the comment: written as "*\_/".
    for (size_t p = body.find("*/"); p != std::string::npos; p = body.find("*/", p + 4))
      body.replace(p, 2, "*\\_/");
    text += body;
  }
  text += "*/\r\n\r\n";
}

namespace {

// A name at text[i]: enclosed in double quotes (doubled quotes inside) or
// ending at a full stop or a blank. Returned as written.
std::string ReadName(const std::string& text, size_t& i) {
  // A quoted name keeps its quotes, and an unclosed quote runs to the end of the text.
  const size_t start = i;
  if (i < text.size() && text[i] == '"') {
    ++i;
    while (i < text.size()) {
      if (text[i] == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      ++i;
    }
  } else {
    while (i < text.size() && text[i] != '.' && text[i] != ' ' && text[i] != '\r' &&
           text[i] != '\n')
      ++i;
  }
  return text.substr(start, i - start);
}

// Accepts upper- and lower-case digits and gives -1 for anything else.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void TTandor::TextToBlob(const std::string& text, std::string& relationName, std::string& value,
                         std::string& condition, std::string& fieldName) {
  relationName.clear();
  value.clear();
  condition.clear();
  fieldName.clear();
  size_t i = 0;
  if (text.compare(0, 2, "/*") == 0) i = 2;
  while (i < text.size() && text[i] == ' ') ++i;
  bool binary;
  if (text.compare(i, 9, "BLOB_BIN:") == 0)
    binary = true;
  else if (text.compare(i, 9, "BLOB_TXT:") == 0)
    binary = false;
  else
    TandorError("Bad BLOB text: no BLOB_BIN: or BLOB_TXT: head", ekConflict);
  i += 9;
  relationName = ReadName(text, i);
  if (i < text.size() && text[i] == '.') ++i;
  fieldName = ReadName(text, i);
  if (i < text.size() && text[i] == ' ') ++i;
  // The condition is the rest of the first line, ended by CR LF or a bare LF.
  const size_t eol = text.find("\r\n", i);
  const size_t lineEnd = eol == std::string::npos ? text.find('\n', i) : eol;
  condition = text.substr(i, lineEnd == std::string::npos ? std::string::npos : lineEnd - i);
  // Without a line end there is no body, and value stays empty.
  if (lineEnd == std::string::npos) return;
  size_t b = lineEnd + (eol == std::string::npos ? 1 : 2);
  size_t e = text.rfind("*/");
  if (e == std::string::npos || e < b) e = text.size();
  const std::string body = text.substr(b, e - b);
  if (binary) {
    int high = -1;
    for (char c : body) {
      // Line breaks and other control characters between the digits are skipped. An odd last digit
      // is dropped.
      if (static_cast<unsigned char>(c) < 32) continue;
      const int h = HexValue(c);
      if (h < 0) TandorError("Bad BLOB text: not a hexadecimal digit", ekConflict);
      if (high < 0) {
        high = h;
      } else {
        value += static_cast<char>(high << 4 | h);
        high = -1;
      }
    }
  } else {
    for (size_t k = 0; k < body.size(); ++k) {
      if (body[k] == '\\' && k + 1 < body.size()) {
        if (body[k + 1] == '\\') {
          value += '\\';
          ++k;
          continue;
        }
        if (body[k + 1] == '_' && k + 2 < body.size() && body[k + 2] == '/' && !value.empty() &&
            value.back() == '*') {
          value += '/';
          k += 2;
          continue;
        }
      }
      value += body[k];
    }
  }
}

}  // namespace tandor
