/*
 * Holds the shared record helpers and the online record's loading. The shared helpers look up
 * source fields, choose a field's new value, compare keys and split key text. LoadFromLog fills
 * identity and keys from a LOG2 row. BindLoggedFields copies every FIELD2 row into logged_ through
 * ReadLoggedValue, so the values outlive the query. BindSourceRow puts a live reader on the source
 * statement for each field position. GetLogField and NewValue search those bound values, so a
 * row's log, logged fields and source row are bound before they are read.
 */
#include "apply/ReplLogRecord.h"

#include <fmt/printf.h>

#include "IBSQL.h"
#include "core/Tandor.h"
#include "core/TandorError.h"

namespace tandor {

// ------------------------------------------------------------ TReplLogRecord

TReplLogField& TReplLogRecord::SourceField(int index) const {
  if (!HasSourceField(index)) {
    // The message names the field when index is a valid position, else the bare number.
    const std::string name = index >= 0 && static_cast<size_t>(index) < FieldDefs.Order.size()
                                 ? FieldDefs.ItemAt(static_cast<size_t>(index)).FieldName
                                 : std::to_string(index);
    TandorError(fmt::sprintf("Field \"%s\" not found in source relation \"%s\"", name,
                             FieldDefs.RelationName),
                ekError);
  }
  return *Values[static_cast<size_t>(index)];
}

TReplLogField* TReplLogRecord::NewValue(int index) {
  // A logged new value wins over the source row's value.
  if (TReplLogField* f = GetLogField('N', index)) return f;
  if (!NoSourceRecord() && HasSourceField(index)) return Values[static_cast<size_t>(index)].get();
  return nullptr;
}

bool TReplLogRecord::KeyChanged() const {
  // Missing key pieces count as empty, so OldKey {"1"} and NewKey {"1",""} match. Only as many
  // pieces as the definitions have keys are compared.
  const auto value = [](const std::vector<std::string>& key, size_t k) {
    return k < key.size() ? key[k] : std::string();
  };
  for (size_t k = 0; k < FieldDefs.Keys().size(); ++k)
    if (value(OldKey, k) != value(NewKey, k)) return true;
  return false;
}

// With ';' as separator, "a;b;" gives {"a","b"}, "a;;b" gives {"a","","b"} and ";a" gives
// {"","a"}.
std::vector<std::string> TReplLogRecord::SplitKey(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t p = text.find(separator, start);
    if (p == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, p - start));
    start = p + 1;
  }
  return out;
}

// ------------------------------------------------------------ online record

namespace {
// An empty column yields ' ', which is also the record's default for ReplType and Separator.
char FirstChar(const std::string& s) { return s.empty() ? ' ' : s[0]; }
}  // namespace

std::string LogKeyText(const TIBSQL& q, char replType) {
  // A delete's key is its old key, and any other change's is the new one.
  const TIBField key = q.FieldByName(replType == 'D' ? "OLDPKEY" : "NEWPKEY");
  if (key.IsNull()) return std::string();
  const auto values =
      TReplLogRecord::SplitKey(key.AsString(), FirstChar(q.FieldByName("SEPARATOR").AsString()));
  std::string out;
  // For example, "7;x" with separator ';' gives "7|x".
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "|" : "") + values[i];
  return out;
}

void TReplLogRecord_Online::LoadFromLog(const TIBSQL& q) {
  SeqId = q.FieldByName("SEQID").AsInteger();
  SchemaId = q.FieldByName("SCHEMAID").AsInteger();
  GroupId = q.FieldByName("GROUPID").AsInteger();
  RelationId = q.FieldByName("RELATIONID").AsInteger();
  ReplType = FirstChar(q.FieldByName("REPLTYPE").AsString());
  Separator = FirstChar(q.FieldByName("SEPARATOR").AsString());
  Stamp = q.FieldByName("STAMP").AsDateTime();
  OldKey = SplitKey(q.FieldByName("OLDPKEY").AsString(), Separator);
  NewKey = SplitKey(q.FieldByName("NEWPKEY").AsString(), Separator);
  // ForeignKey is not in LOG2, so it is cleared to keep a reused record from carrying the previous
  // row's.
  ForeignKey.clear();
  RowLoaded = true;
}

void TReplLogRecord_Online::BindLoggedFields(TIBSQL* query) {
  std::vector<TLoggedValue> values;
  // A null query binds no values, which leaves FieldQueryEof true.
  if (query)
    for (; !query->Eof(); Replicator->NextQuery(*query)) values.push_back(ReadLoggedValue(*query));
  BindLoggedValues(std::move(values));
}

void TReplLogRecord_Online::BindLoggedValues(std::vector<TLoggedValue> values) {
  logged_ = std::move(values);
  FieldQueryEof = logged_.empty();
}

TLoggedValue TReplLogRecord_Online::ReadLoggedValue(const TIBSQL& q) {
  TLoggedValue v;
  v.Mode = FirstChar(q.FieldByName("MODE").AsString());
  v.FieldId = q.FieldByName("FIELDID").AsInteger();
  const char type = FirstChar(q.FieldByName("DATATYPE").AsString());
  // A NULL DATA_S marks an over-long string. Any other letter picks its own column, for example
  // 'I' reads DATA_I.
  if (type == 'S' && q.FieldByName("DATA_S").IsNull()) {
    // Longer than the string column: the bytes come from the BLOB.
    v.Value = TReplLogField_Value(q, q.FieldIndex("DATA_B"), fdString);
  } else {
    // DATA_M is a BLOB column: its value is text.
    v.Value = TReplLogField_Value(q, q.FieldIndex("DATA_" + std::string(1, type)),
                                  type == 'M' ? fdMemo : fdUnknown);
  }
  return v;
}

void TReplLogRecord_Online::BindSourceRow(const TIBSQL& query, bool missing) {
  // Positions whose field name is not a column of the statement stay null, so HasSourceField is
  // false for them.
  Values.clear();
  Values.resize(FieldDefs.Order.size());
  // Readers are bound even when there is no row; NoSourceRecord then reports true.
  SourceEof = missing || query.Eof();
  for (size_t i = 0; i < Values.size(); ++i) {
    const int column = query.FieldIndex(FieldDefs.ItemAt(i).FieldName);
    if (column >= 0) Values[i] = std::make_unique<TReplLogField_IBSQL>(&query, column);
  }
}

TReplLogField* TReplLogRecord_Online::GetLogField(char mode, int index) {
  // An out-of-range position has no logged value.
  if (index < 0 || static_cast<size_t>(index) >= FieldDefs.Order.size()) return nullptr;
  const int32_t fieldId = FieldDefs.ItemAt(static_cast<size_t>(index)).FieldId;
  // The first value with the matching mode and field id wins.
  for (TLoggedValue& v : logged_)
    if (v.Mode == mode && v.FieldId == fieldId) return &v.Value;
  return nullptr;
}

}  // namespace tandor
