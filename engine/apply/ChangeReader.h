#pragma once
// Reads captured changes of a source database for the runs that take them
// from its log (the online run and the preparation of offline packages):
// for a log row loaded into a record, the relation's field definitions, the
// logged values (FIELD2), the current source row and the external files.
// The statements are prepared once per run (the source row once per
// relation, its key values as parameters) on the database and transaction
// given, which the caller owns and keeps open while the reader lives.
// Used by the thread that runs its engine.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "IBSQL.h"
#include "apply/ReplLogRecord.h"
#include "core/Tandor.h"

namespace tandor {

class TReplCachedRelationItem;
class TReplLogRecord_Online;
struct TLoggedValue;

class TChangeReader {
 public:
  TChangeReader(TTandor& engine, TIBDatabase* database, TIBTransaction& transaction,
                const TTandor::TReplDatabaseProperties& properties);
  TChangeReader(const TChangeReader&) = delete;
  TChangeReader& operator=(const TChangeReader&) = delete;

  // The relation of the record's log row (its schema, group and relation
  // id): the record's field definitions are built for targetDialect when it
  // is not the record's relation yet. False when the relation has no fields
  // (there is nothing to read or apply); raises "No primary key for \"%s\""
  // (ekError) when it has no key fields.
  // REQUIRES: record was loaded from a log row (LoadFromLog).
  bool PrepareRecord(TReplLogRecord_Online& record, int targetDialect);
  // Binds the record's logged values and its source row, and attaches its
  // external files: from the EXT_FILE table with externalsFromTable, else
  // from the file system. Without readSourceRow the source row counts as
  // missing. REQUIRES: PrepareRecord returned true for the record.
  void Read(TReplLogRecord_Online& record, bool readSourceRow, bool externalsFromTable);
  // Closes the statements the last Read opened; a lost connection is
  // ignored here (the caller's next statement reports it).
  void Close();

 private:
  // A statement over a group's log rows from one sequence number on, in
  // their order, read along as the changes come. A change shows there only
  // when its log row was committed when the statement passed it: one that
  // is not there is read on its own.
  struct TWindow {
    std::unique_ptr<TIBSQL> Query;
    bool ByRelation = false;  // the statement takes the relation id too
    bool Open = false;
    int32_t SchemaId = 0, GroupId = 0, Next = 0;
    size_t SeqColumn = 0;
  };
  // Moves the window to the record's change, opening it again from there
  // when it is closed, at its end, of another group or past the change.
  // True when it shows the change.
  bool Seek(TWindow& window, const TReplLogRecord_Online& record, const char* seqColumn);

  // The logged values of the record's change: from the window when it has
  // them, else read for the change alone.
  std::vector<TLoggedValue> LoggedValues(const TReplLogRecord_Online& record);
  bool FromWindow(const TReplLogRecord_Online& record, std::vector<TLoggedValue>& values);
  // Binds the record's source row from its relation's window when the
  // window has the change; false when the change is read on its own.
  bool SourceFromWindow(TReplLogRecord_Online& record, bool readSourceRow);
  void ReadSourceRow(TReplLogRecord_Online& record, bool readSourceRow);
  TIBSQL& SourceQuery(const TReplCachedRelationItem* relation, const TReplLogRecord_Online& record);

  TTandor& engine_;
  TIBDatabase* database_;
  TIBTransaction& transaction_;
  const TTandor::TReplDatabaseProperties& properties_;
  TIBSQL fieldQuery_;
  TIBSQL extQuery_;
  // Each log row of a group with its field rows.
  TWindow fields_;
  // The values of the change read last.
  int32_t lastSchema_ = 0, lastSeqId_ = 0;
  std::vector<TLoggedValue> lastValues_;
  std::map<const TReplCachedRelationItem*, std::unique_ptr<TIBSQL>> sourceQueries_;
  // Per relation with one integer key: each of its log rows with the row
  // its key finds now. Without a query for a relation whose rows are read
  // one by one.
  struct TRowWindow : TWindow {
    size_t KeyColumn = 0;
  };
  std::map<const TReplCachedRelationItem*, std::unique_ptr<TRowWindow>> rowWindows_;
  TIBSQL* sourceQuery_ = nullptr;  // of the last Read
};

}  // namespace tandor
