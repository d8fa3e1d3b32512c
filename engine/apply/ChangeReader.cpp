/*
 * Reads one logged change per Read call: its values, its current source row and its external
 * files. Values and source rows come first from windows, which are statements opened at a change's
 * sequence number and read forward as later changes of the same group arrive. Seek reopens a
 * window when the caller switches group or moves back. A change that a window does not show is
 * read alone, through FIELD2 or a keyed SELECT. PrepareRecord must run first, since the statements
 * are built from the record's field definitions.
 */
#include "apply/ChangeReader.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include "apply/ReplLogRecord.h"
#include "configuration/CachedSchema.h"
#include "deployment/ReplObjectText.h"

namespace tandor {

namespace {

// Strings up to this length come in the window's string column, longer
// ones from the BLOB: a shorter row lets more rows travel per fetch.
constexpr int kWindowString = 2048;

}  // namespace

TChangeReader::TChangeReader(TTandor& engine, TIBDatabase* database, TIBTransaction& transaction,
                             const TTandor::TReplDatabaseProperties& properties)
    : engine_(engine),
      database_(database),
      transaction_(transaction),
      properties_(properties),
      fieldQuery_(database, &transaction),
      extQuery_(database, &transaction) {
  const int dialect = database->SQLDialect;
  const TReplObjectNames n(dialect, properties.ObjPrefix);
  // The values as the field procedure converts them.
  fields_.Query = std::make_unique<TIBSQL>(database, &transaction);
  // The doubled braces leave single-braced names for n.Fill, and {0} becomes kWindowString. The
  // LEFT JOIN keeps log rows that have no field rows (their F columns are null), so such a change
  // still shows in the window.
  fields_.Query->SetSQL(n.Fill(fmt::format(
      "SELECT L.SEQID AS LSEQID,F.MODE,F.FIELDID,F.DATATYPE,CAST(NULL AS INTEGER) AS DATA_N,"
      "F.DATA AS DATA_B,CASE WHEN F.DATATYPE='M' THEN F.DATA END AS DATA_M,"
      "CAST(CASE WHEN F.DATATYPE='I' THEN {{BLOB_TO_INTEGER}}(F.DATA) END AS INTEGER) AS DATA_I,"
      "CAST(CASE WHEN F.DATATYPE='D' THEN {{BLOB_TO_DOUBLE}}(F.DATA) END AS DOUBLE PRECISION) "
      "AS DATA_D,"
      "CAST(CASE WHEN F.DATATYPE='T' THEN {{BLOB_TO_TIMESTAMP}}(F.DATA) END AS TIMESTAMP) AS "
      "DATA_T,"
      "CAST(CASE WHEN F.DATATYPE='S' AND OCTET_LENGTH(F.DATA)<={0} THEN CAST(F.DATA AS "
      "VARCHAR({0}) CHARACTER SET OCTETS) END AS VARCHAR({0}) CHARACTER SET OCTETS) AS DATA_S "
      "FROM {{LOG}} L LEFT JOIN {{FIELD}} F ON F.SCHEMAID=L.SCHEMAID AND F.SEQID=L.SEQID "
      "WHERE L.SCHEMAID=:SCHEMAID AND L.GROUPID=:GROUPID AND L.SEQID>=:SEQID "
      "ORDER BY L.SCHEMAID,L.GROUPID,L.SEQID",
      kWindowString)));
  fieldQuery_.SetSQL("SELECT * FROM " +
                     TTandor::QuoteIdent(dialect, properties.ObjPrefix + "FIELD2") +
                     "(:SCHEMAID,:SEQID,'',0)");
  extQuery_.SetSQL("SELECT * FROM " +
                   TTandor::QuoteIdent(dialect, properties.ObjPrefix + "EXT_FILE") +
                   " WHERE SCHEMAID=:SCHEMAID AND SEQID=:SEQID");
}

bool TChangeReader::PrepareRecord(TReplLogRecord_Online& record, int targetDialect) {
  TReplCachedRelationItem* relation = nullptr;
  if (!engine_.FindCachedRelation(record.SchemaId, record.GroupId, relation, true,
                                  record.RelationId))
    return false;
  TReplFieldDefs& defs = record.FieldDefs;
  // The definitions are rebuilt only when the record's cached relation changes, so a run of
  // changes of one relation reuses them.
  if (record.Relation != relation) {
    record.Relation = relation;
    defs.Build(*relation, database_->SQLDialect, targetDialect);
  }
  // Checked on every call, not only after a rebuild.
  if (defs.Keys().empty())
    TandorError(fmt::sprintf("No primary key for \"%s\"", defs.RelationName), ekError);
  return true;
}

TIBSQL& TChangeReader::SourceQuery(const TReplCachedRelationItem* relation,
                                   const TReplLogRecord_Online& record) {
  // One statement per cached relation, built on first use; later calls only rebind its key
  // parameters.
  auto& q = sourceQueries_[relation];
  if (!q) {
    // Key values travel as parameters: the database reads a key text in a
    // statement less exactly than the client does (doubles).
    const int dialect = database_->SQLDialect;
    const TReplFieldDefs& defs = record.FieldDefs;
    std::string where;
    const auto& keys = defs.Keys();
    // For keys A and B this gives (A=:"#K1") AND (B=:"#K2"), with the names quoted for the source
    // dialect.
    for (size_t k = 0; k < keys.size(); ++k)
      where += fmt::sprintf("%s(%s=:\"#K%d\")", k ? " AND " : "",
                            TTandor::QuoteIdent(dialect, keys[k].FieldName), k + 1);
    q = std::make_unique<TIBSQL>(database_, &transaction_);
    q->SetSQL(fmt::sprintf("SELECT * FROM %s WHERE %s",
                           TTandor::QuoteIdent(dialect, defs.RelationName), where));
  }
  return *q;
}

std::vector<TLoggedValue> TChangeReader::LoggedValues(const TReplLogRecord_Online& record) {
  // Another target of the same change: the values read for the first.
  if (lastSchema_ == record.SchemaId && lastSeqId_ == record.SeqId) return lastValues_;
  std::vector<TLoggedValue> values;
  if (!FromWindow(record, values)) {
    fieldQuery_.ParamByName("SCHEMAID").SetInteger(record.SchemaId);
    fieldQuery_.ParamByName("SEQID").SetInteger(record.SeqId);
    for (engine_.RunQuery(fieldQuery_); !fieldQuery_.Eof(); engine_.NextQuery(fieldQuery_))
      values.push_back(TReplLogRecord_Online::ReadLoggedValue(fieldQuery_));
    engine_.CloseQuery(fieldQuery_, true);
  }
  lastSchema_ = record.SchemaId;
  lastSeqId_ = record.SeqId;
  lastValues_ = values;
  return values;
}

bool TChangeReader::Seek(TWindow& w, const TReplLogRecord_Online& record, const char* seqColumn) {
  TIBSQL& q = *w.Query;
  // Next is one past the change sought last. After change 10 (Next 11), a request for 9 reopens
  // the window (10 < 11), while one for 10 or later reads on.
  if (!w.Open || q.Eof() || w.SchemaId != record.SchemaId || w.GroupId != record.GroupId ||
      record.SeqId + 1 < w.Next) {
    engine_.CloseQuery(q, true);
    w.Open = false;
    q.ParamByName("SCHEMAID").SetInteger(record.SchemaId);
    q.ParamByName("GROUPID").SetInteger(record.GroupId);
    if (w.ByRelation) q.ParamByName("RELATIONID").SetInteger(record.RelationId);
    q.ParamByName("SEQID").SetInteger(record.SeqId);
    engine_.RunQuery(q);
    w.Open = true;
    w.SchemaId = record.SchemaId;
    w.GroupId = record.GroupId;
    w.SeqColumn = static_cast<size_t>(q.FieldIndex(seqColumn));
  }
  w.Next = record.SeqId + 1;
  while (!q.Eof() && q.Fields(w.SeqColumn).AsInteger() < record.SeqId) engine_.NextQuery(q);
  return !q.Eof() && q.Fields(w.SeqColumn).AsInteger() == record.SeqId;
}

bool TChangeReader::FromWindow(const TReplLogRecord_Online& record,
                               std::vector<TLoggedValue>& values) {
  if (!Seek(fields_, record, "LSEQID")) return false;
  TIBSQL& q = *fields_.Query;
  const auto mode = static_cast<size_t>(q.FieldIndex("MODE"));
  // Consumes this change's rows and leaves the window on the next change. A null MODE marks a log
  // row that the LEFT JOIN matched with no field row: the change yields no values but still counts
  // as read.
  for (; !q.Eof() && q.Fields(fields_.SeqColumn).AsInteger() == record.SeqId; engine_.NextQuery(q))
    if (!q.Fields(mode).IsNull()) values.push_back(TReplLogRecord_Online::ReadLoggedValue(q));
  return true;
}

void TChangeReader::ReadSourceRow(TReplLogRecord_Online& record, bool readSourceRow) {
  TIBSQL& source = SourceQuery(record.Relation, record);
  sourceQuery_ = &source;
  if (readSourceRow) {
    // A delete finds its row by the old key, inserts and updates by the new one; absent key parts
    // are bound as empty strings.
    const auto& key = record.ReplType == 'D' ? record.OldKey : record.NewKey;
    const size_t keyCount = record.FieldDefs.Keys().size();
    for (size_t k = 0; k < keyCount; ++k)
      source.ParamByName(fmt::format("#K{}", k + 1))
          .SetString(k < key.size() ? key[k] : std::string());
    engine_.RunQuery(source);
  } else {
    // Closing leaves the record bound to a statement with no row, so the row counts as missing.
    engine_.CloseQuery(source, true);
  }
  record.BindSourceRow(source);
}

bool TChangeReader::SourceFromWindow(TReplLogRecord_Online& record, bool readSourceRow) {
  auto& slot = rowWindows_[record.Relation];
  const int dialect = database_->SQLDialect;
  const TReplFieldDefs& defs = record.FieldDefs;
  // The slot is kept even when no window is possible. A slot without a Query makes later calls
  // return false at once, so these checks run once per relation.
  if (!slot) {
    slot = std::make_unique<TRowWindow>();
    // Only a single integer key: the server compares the key text with the
    // column exactly as the client would.
    if (defs.Keys().size() != 1) return false;
    TIBSQL& single = SourceQuery(record.Relation, record);
    try {
      // Prepared only to learn the key column's type; any error other than a lost connection
      // leaves the relation without a window from then on.
      single.Prepare();
    } catch (const EIBError& e) {
      // Reported by the read of a change that needs the row.
      if (engine_.IsConnectionLost(e, database_)) throw;
      return false;
    }
    const int key = single.FieldIndex(defs.Keys()[0].FieldName);
    if (key < 0) return false;
    const TColumnInfo& c = single.Columns()[static_cast<size_t>(key)];
    if (c.Scale != 0 || (c.SQLType != kSqlShort && c.SQLType != kSqlLong && c.SQLType != kSqlInt64))
      return false;
    const TReplObjectNames n(dialect, properties_.ObjPrefix);
    auto q = std::make_unique<TIBSQL>(database_, &transaction_);
    // Joins each log row of the relation with the row its key finds now, using OLDPKEY for a
    // delete and NEWPKEY for the others. A row that is gone leaves the S columns null.
    q->SetSQL(fmt::sprintf(
        "SELECT L.SEQID AS TANDOR$SEQID,S.* FROM %s L LEFT JOIN %s S ON %s=CASE WHEN "
        "L.REPLTYPE='D' THEN L.OLDPKEY ELSE L.NEWPKEY END WHERE L.SCHEMAID=:SCHEMAID AND "
        "L.GROUPID=:GROUPID AND L.RELATIONID=:RELATIONID AND L.SEQID>=:SEQID ORDER BY "
        "L.SCHEMAID,L.GROUPID,L.SEQID",
        n.Quoted("LOG"), TTandor::QuoteIdent(dialect, defs.RelationName),
        "S." + TTandor::QuoteIdent(dialect, defs.Keys()[0].FieldName)));
    slot->Query = std::move(q);
    slot->ByRelation = true;
  }
  if (!slot->Query) return false;
  TRowWindow& w = *slot;
  TIBSQL& q = *w.Query;
  try {
    const bool shows = Seek(w, record, "TANDOR$SEQID");
    // Column 0 is the sequence number: 0 means not looked up yet.
    if (!w.KeyColumn) w.KeyColumn = static_cast<size_t>(q.FieldIndex(defs.Keys()[0].FieldName));
    if (!shows) return false;
  } catch (const EIBError& e) {
    // A key text the server cannot compare: this relation's rows are read
    // one by one from now on.
    if (engine_.IsConnectionLost(e, database_)) throw;
    engine_.CloseQuery(q, true);
    slot->Query.reset();
    return false;
  }
  // The row counts as missing without readSourceRow, or when the join found no row, which shows as
  // a null key column.
  record.BindSourceRow(q, !readSourceRow || q.Fields(w.KeyColumn).IsNull());
  return true;
}

void TChangeReader::Read(TReplLogRecord_Online& record, bool readSourceRow,
                         bool externalsFromTable) {
  record.BindLoggedValues(LoggedValues(record));

  // Cleared so that Close closes only a statement that ReadSourceRow opened for this record; a row
  // window stays open and keeps its place for later changes.
  sourceQuery_ = nullptr;
  if (!SourceFromWindow(record, readSourceRow)) ReadSourceRow(record, readSourceRow);
  if (externalsFromTable) {
    extQuery_.ParamByName("SCHEMAID").SetInteger(record.SchemaId);
    extQuery_.ParamByName("SEQID").SetInteger(record.SeqId);
    engine_.RunQuery(extQuery_);
    record.LoadExternalRows(extQuery_);
  } else {
    record.LoadExternalFiles(properties_);
  }
}

void TChangeReader::Close() {
  if (sourceQuery_) engine_.CloseQuery(*sourceQuery_, true);
  engine_.CloseQuery(extQuery_, true);
}

}  // namespace tandor
