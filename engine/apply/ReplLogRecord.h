#pragma once
// One captured change as the target writers see it, whether it is read live
// from a source database (TReplLogRecord_Online) or from an offline package:
// the log row's identity and keys, the field values of the source row, the
// logged old ('O') and new ('N') values and the attached external files.
// A record object is reused for many log rows; Values and GetLogField
// results point into statements the caller owns and are valid until the
// next row is loaded. Used by one thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Variant.h"
#include "apply/ReplFieldDefs.h"
#include "apply/ReplLogField.h"
#include "core/Tandor.h"

class TStream;

namespace tandor {

class TReplCachedRelationItem;

struct TReplLogExternal {
  int32_t FieldIndex = -1;    // position of the field, -1 when unknown locally
  std::string Name;           // file name without folder
  TDateTime Stamp;            // file time
  TStream* Stream = nullptr;  // where the bytes are; null when not available
  int64_t Offset = 0;
  int64_t Size = 0;
  std::shared_ptr<TStream> Owned;  // set when the record owns Stream
};
using TReplLogExternalOpenArray = std::vector<TReplLogExternal>;

class TReplLogRecord {
 public:
  explicit TReplLogRecord(TTandor* replicator) : Replicator(replicator) {}
  virtual ~TReplLogRecord() = default;
  TReplLogRecord(const TReplLogRecord&) = delete;
  TReplLogRecord& operator=(const TReplLogRecord&) = delete;

  std::vector<std::unique_ptr<TReplLogField>> Values;  // per field position; null when absent
  TTandor* Replicator;
  int32_t SchemaId = 0, GroupId = 0, SeqId = 0, RelationId = 0;
  TReplCachedRelationItem* Relation = nullptr;  // not owned
  char ReplType = ' ';
  std::vector<std::string> OldKey, NewKey, ForeignKey;
  char Separator = ' ';
  TDateTime Stamp;
  TReplLogExternalOpenArray Externals;
  TReplFieldDefs FieldDefs;

  // The source row is not available.
  virtual bool NoSourceRecord() const = 0;
  // The logged value of mode 'N' or 'O' of the field at position index.
  virtual TReplLogField* GetLogField(char mode, int index) = 0;
  // The record carries no logged field values at all.
  virtual bool NoLoggedFields() const = 0;

  int FieldCount() const { return static_cast<int>(Values.size()); }
  bool HasSourceField(int index) const {
    return index >= 0 && index < FieldCount() && Values[static_cast<size_t>(index)] != nullptr;
  }
  // Raises "Field \"%s\" not found in source relation \"%s\"" when absent.
  TReplLogField& SourceField(int index) const;
  // The new value of a field: logged, or else the source row's when it is
  // available; null when neither exists.
  TReplLogField* NewValue(int index);
  void FreeExternals() { Externals.clear(); }
  // The change moves its row: a key field's old and new values differ.
  bool KeyChanged() const;

  // Key pieces of a key text: pieces up to each separator; a trailing
  // separator adds no empty piece; an empty text gives none.
  static std::vector<std::string> SplitKey(const std::string& text, char separator);
};

// The key of a log row (LOG2 columns) for messages: the new key, the old
// one for a delete, its values joined by "|".
std::string LogKeyText(const TIBSQL& logRow, char replType);

// One logged value of a change: its field row's mode and field id.
struct TLoggedValue {
  char Mode = 0;
  int32_t FieldId = 0;
  TReplLogField_Value Value;
};

class TReplLogRecord_Online : public TReplLogRecord {
 public:
  using TReplLogRecord::TReplLogRecord;

  bool NoSourceRecord() const override { return SourceEof; }
  TReplLogField* GetLogField(char mode, int index) override;
  bool NoLoggedFields() const override { return FieldQueryEof; }

  // Identity and keys from the current row of a log query (LOG2).
  void LoadFromLog(const TIBSQL& query);
  // query: executed over the record's field rows (FIELD2); they are read
  // to its end and kept with the record.
  void BindLoggedFields(TIBSQL* query);
  // The logged values of the change, read by the caller.
  void BindLoggedValues(std::vector<TLoggedValue> values);
  // The logged value of the field row query stands on (its MODE, FIELDID,
  // DATATYPE and DATA_ columns).
  static TLoggedValue ReadLoggedValue(const TIBSQL& query);
  // query: the source-row statement, executed or closed (no row).
  // missing: the query stands on a row that holds no source row (an outer
  // join found none).
  void BindSourceRow(const TIBSQL& query, bool missing = false);
  // External files named by fields with option bit 9, read from disk.
  void LoadExternalFiles(const TTandor::TReplDatabaseProperties& properties);
  // External files from an executed EXT_FILE query.
  void LoadExternalRows(TIBSQL& query);

  bool FieldQueryEof = true;
  bool SourceEof = true;
  bool RowLoaded = false;  // LoadFromLog has filled the record

 private:
  std::vector<TLoggedValue> logged_;
};

}  // namespace tandor
