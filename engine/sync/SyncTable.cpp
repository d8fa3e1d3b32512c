// Table synchronization of the two writers. The database writer walks one
// side row by row (a cursor, never the whole table), looks the row up on the
// other side by key through a prepared statement, and inserts, updates or
// deletes target rows, or logs the statements that would. The SQL text
// writer writes the source rows as INSERT statements into its script.
#include <fmt/printf.h>

#include <map>

#include "IBError.h"
#include "SqlParams.h"
#include "apply/ReplFieldDefs.h"
#include "apply/TargetDatabase.h"
#include "configuration/CachedSchema.h"
#include "logging/Connect.h"
#include "logging/LogTerm.h"
#include "text/Trim.h"

namespace tandor {

namespace {

std::string ParamName(int dialect, const std::string& name) {
  const ParsedSql parsed = ParseNamedParams(":" + TTandor::QuoteIdent(dialect, name));
  return parsed.Names.empty() ? name : parsed.Names[0];
}

bool HasLostCode(const std::exception& e) {
  const auto* ib = dynamic_cast<const EIBError*>(&e);
  if (!ib) return false;
  for (int64_t c : ib->Codes())
    if (TTandor::IsLostConnectionCode(c)) return true;
  return false;
}

// Character set id of OCTETS, whose CHAR columns are padded with zero bytes.
constexpr unsigned kCharSetOctets = 1;

// Equal when both are NULL, or both are set with the same bytes. A CHAR
// column pads its value (with blanks, or zero bytes in OCTETS), so when one
// side is a CHAR column its padding is not part of the value on either side;
// trailing blanks and zero bytes of VARCHAR values count.
bool SameValue(const TDataSetField& a, const TDataSetField& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  std::string x = a.AsString(), y = b.AsString();
  for (const TDataSetField* f : {&a, &b}) {
    const TColumnInfo& c = f->Column();
    if (c.SQLType != kSqlText) continue;
    const std::string_view pad =
        (c.CharSet & 0xFF) == kCharSetOctets ? std::string_view("\0", 1) : std::string_view(" ");
    x = text::TrimRight(x, pad);
    y = text::TrimRight(y, pad);
  }
  return x == y;
}

// A field's value as a statement parameter; BLOBs as their bytes.
void AssignParam(TIBParam& p, const TDataSetField& f) {
  if (f.IsNull())
    p.Clear();
  else if (f.DataType() == TFieldType::ftBlob || f.DataType() == TFieldType::ftMemo)
    p.SetString(f.AsString());
  else
    p.SetValue(f.Value());
}

// The relation with its field definitions for one target, checked for a
// table target with a primary key.
void PrepareDefs(TTandor& engine, const TSyncRecord& sync, int sourceDialect, int targetDialect,
                 TReplFieldDefs& defs) {
  TReplCachedRelationItem* relation = nullptr;
  if (!engine.FindCachedRelation(sync.SchemaId, sync.GroupId, relation, true, sync.RelationId))
    TandorError(fmt::sprintf("Relation %d \"%s\" of schema %d, group %d has no fields",
                             sync.RelationId, sync.RelationName, sync.SchemaId, sync.GroupId),
                2);
  if (relation->TargetType == 'P')
    TandorError(fmt::sprintf("Cannot synchronize to stored procedure \"%s\"", relation->TargetName),
                2);
  defs.Build(*relation, sourceDialect, targetDialect);
  if (defs.Keys().empty())
    TandorError(fmt::sprintf("No primary key for \"%s\"", relation->RelationName), 2);
}

// Column of a field in a prepared data set; a clear error when the table
// lacks it.
size_t ColumnOf(const TIBDataSet2& ds, const std::string& field, const std::string& table,
                const std::string& database) {
  const int i = ds.FieldIndex(field);
  if (i < 0)
    TandorError(fmt::sprintf("Field \"%s\" not found in table \"%s\" of database \"%s\"", field,
                             table, database),
                2);
  return static_cast<size_t>(i);
}

// "INSERT INTO t(fields) VALUES (literals);" of the insertable fields of a
// source row, commented out when there are none.
std::string InsertText(const TReplFieldDefs& defs, const std::string& table, const TIBDataSet2& row,
                       const std::vector<size_t>& srcColumn) {
  std::vector<std::string> literals;
  for (size_t i = 0; i < defs.Order.size(); ++i)
    if (!(defs.ItemAt(i).Options & 1))
      literals.push_back(TTandor::FieldToSQL(row.Fields(srcColumn[i])));
  std::string text = fmt::sprintf("INSERT INTO %s(%s) VALUES (%s);", table, defs.InsertFields,
                                  TTandor::JoinStrings(literals, ","));
  return literals.empty() ? "/*" + text + "*/" : text;
}

}  // namespace

void TTandor::SyncTableIB(TReplTargetDatabase_IB& target, const TSyncRecord& sync,
                          TIBDatabase* source, TSyncCounters& counters) {
  const int32_t flags = sync.Action.Flags;
  if (!(flags & 3)) return;
  const int srcDialect = source->SQLDialect;
  const int tgtDialect = target.SQLDialect();
  TReplFieldDefs defs;
  PrepareDefs(*this, sync, srcDialect, tgtDialect, defs);
  std::string tgtKeyCond, srcKeyCond;
  defs.BuildKeyParams(srcDialect, tgtDialect, tgtKeyCond, srcKeyCond, "OLD_");

  const bool loopTarget = (flags & 4) != 0;
  const bool logOnly = (flags & 8) != 0;
  const std::string srcTable = QuoteIdent(srcDialect, defs.RelationName);
  const std::string tgtTable = QuoteIdent(tgtDialect, defs.TargetName);
  const std::string& srcWhere = sync.Action.SrcWhere;
  const std::string& tgtWhere = sync.Action.TgtWhere;
  const std::string srcName = DatabaseName(sync.SourceDBId);

  TIBTransaction& srcTr = *source->DefaultTransaction;
  TIBTransaction& tgtTr = target.Transaction();
  TIBDataSet2 srcSet(source, &srcTr), tgtSet(target.Database(), &tgtTr);
  if (!loopTarget) {
    srcSet.SetSelectSQL(fmt::sprintf("SELECT * FROM %s T", srcTable) +
                        (srcWhere.empty() ? "" : " WHERE " + srcWhere));
    tgtSet.SetSelectSQL(fmt::sprintf("SELECT * FROM %s T", tgtTable) + " WHERE " + tgtKeyCond +
                        (tgtWhere.empty() ? "" : " AND (" + tgtWhere + ")"));
  } else {
    tgtSet.SetSelectSQL(fmt::sprintf("SELECT * FROM %s T", tgtTable) +
                        (tgtWhere.empty() ? "" : " WHERE " + tgtWhere));
    srcSet.SetSelectSQL(fmt::sprintf("SELECT * FROM %s T", srcTable) + " WHERE " + srcKeyCond +
                        (srcWhere.empty() ? "" : " AND (" + srcWhere + ")"));
  }
  TIBSQL insert(target.Database(), &tgtTr), del(target.Database(), &tgtTr);
  if (!defs.InsertFields.empty())
    insert.SetSQL(fmt::sprintf("INSERT INTO %s(", tgtTable) + defs.InsertFields + ") VALUES (" +
                  defs.InsertParams + ")");
  del.SetSQL(fmt::sprintf("DELETE FROM %s WHERE %s", tgtTable, tgtKeyCond));
  // Updates assign the differing fields only: one statement per set of them.
  std::map<std::vector<bool>, std::unique_ptr<TIBSQL>> updates;

  try {
    if (!srcTr.InTransaction()) StartTrans(srcTr);
    if (!tgtTr.InTransaction()) StartTrans(tgtTr);
    srcSet.Prepare();
    tgtSet.Prepare();
    const size_t n = defs.Order.size();
    std::vector<size_t> srcColumn(n), tgtColumn(n);
    std::vector<std::string> tgtParam(n), oldParam(n), srcParam(n);
    for (size_t i = 0; i < n; ++i) {
      const TReplFieldItem& f = defs.ItemAt(i);
      srcColumn[i] = ColumnOf(srcSet, f.FieldName, defs.RelationName, srcName);
      tgtColumn[i] = ColumnOf(tgtSet, f.TargetName, defs.TargetName, target.Name);
      tgtParam[i] = ParamName(tgtDialect, f.TargetName);
      oldParam[i] = ParamName(tgtDialect, "OLD_" + f.TargetName);
      srcParam[i] = ParamName(srcDialect, f.FieldName);
    }
    std::vector<size_t> keyPos;  // field positions of the key fields
    for (size_t i = 0; i < n; ++i)
      if (defs.Order[i].first == 1) keyPos.push_back(i);

    TIBDataSet2& looped = loopTarget ? tgtSet : srcSet;
    TIBDataSet2& other = loopTarget ? srcSet : tgtSet;
    const std::vector<size_t>& loopedColumn = loopTarget ? tgtColumn : srcColumn;
    OpenDataSet(looped);
    while (!looped.Eof() && !StopRequested()) {
      std::vector<std::string> pairs;
      for (size_t i : keyPos) {
        const TDataSetField key = looped.Fields(loopedColumn[i]);
        AssignParam(other.ParamByName(loopTarget ? srcParam[i] : oldParam[i]), key);
        pairs.push_back(QuoteIdent(tgtDialect, defs.ItemAt(i).TargetName) + "=" + FieldToSQL(key));
      }
      const std::string keyText = tgtTable + ":" + JoinStrings(pairs, ",");
      const std::string keyCond = JoinStrings(pairs, " AND ");
      try {
        OpenDataSet(other);
        const bool present = !other.Eof();
        if (!present && (flags & 2)) {
          if (!loopTarget) {
            if (logOnly) {
              if (ReplLog) ReplLog->Log(LogName, 0, InsertText(defs, tgtTable, srcSet, srcColumn));
            } else if (!defs.InsertFields.empty()) {
              for (size_t i = 0; i < n; ++i)
                if (!(defs.ItemAt(i).Options & 1))
                  AssignParam(insert.ParamByName(tgtParam[i]), srcSet.Fields(srcColumn[i]));
              RunQuery(insert);
              ++counters.Inserted;
              if (ReplLog) ReplLog->Log(LogName, 0, fmt::sprintf("%s:%s", "I", keyText));
            }
          } else if (logOnly) {
            if (ReplLog)
              ReplLog->Log(LogName, 0, fmt::sprintf("DELETE FROM %s WHERE %s;", tgtTable, keyCond));
          } else {
            for (size_t i : keyPos)
              AssignParam(del.ParamByName(oldParam[i]), tgtSet.Fields(tgtColumn[i]));
            RunQuery(del);
            ++counters.Deleted;
            if (ReplLog) ReplLog->Log(LogName, 0, fmt::sprintf("%s:%s", "D", keyText));
          }
        } else if (present && (flags & 1)) {
          std::vector<bool> marked(n, false);
          bool differs = false;
          for (size_t i = 0; i < n; ++i) {
            if (defs.ItemAt(i).Options & 2) continue;
            if (SameValue(tgtSet.Fields(tgtColumn[i]), srcSet.Fields(srcColumn[i]))) continue;
            marked[i] = differs = true;
          }
          if (differs) {
            if (logOnly) {
              std::vector<std::string> set;
              for (size_t i = 0; i < n; ++i)
                if (marked[i])
                  set.push_back(QuoteIdent(tgtDialect, defs.ItemAt(i).TargetName) + "=" +
                                FieldToSQL(srcSet.Fields(srcColumn[i])));
              if (ReplLog)
                ReplLog->Log(LogName, 0,
                             fmt::sprintf("UPDATE %s SET %s WHERE %s;", tgtTable,
                                          JoinStrings(set, ","), keyCond));
            } else {
              auto& update = updates[marked];
              if (!update) {
                std::vector<std::string> set;
                for (size_t i = 0; i < n; ++i)
                  if (marked[i]) {
                    const std::string q = QuoteIdent(tgtDialect, defs.ItemAt(i).TargetName);
                    set.push_back(q + "=:" + q);
                  }
                update = std::make_unique<TIBSQL>(target.Database(), &tgtTr);
                update->SetSQL(fmt::sprintf("UPDATE %s SET ", tgtTable) + JoinStrings(set, ",") +
                               " WHERE " + tgtKeyCond);
              }
              for (size_t i = 0; i < n; ++i)
                if (marked[i])
                  AssignParam(update->ParamByName(tgtParam[i]), srcSet.Fields(srcColumn[i]));
              for (size_t i : keyPos)
                AssignParam(update->ParamByName(oldParam[i]), tgtSet.Fields(tgtColumn[i]));
              RunQuery(*update);
              ++counters.Updated;
              if (ReplLog) ReplLog->Log(LogName, 0, fmt::sprintf("%s:%s", "U", keyText));
            }
          }
        }
        CloseDataSet(other, true);
      } catch (const EIBError& e) {
        if (HasLostCode(e) || IsConnectionLost(e, source) || IsConnectionLost(e, target.Database()))
          throw;
        ++counters.DBErrors;
        LogError(fmt::sprintf("Database error \"%s\", %s", e.what(), keyText));
        try {
          CloseDataSet(other, true);
        } catch (const std::exception&) {
          // The row's error is the one reported.
        }
      } catch (const std::exception&) {
        ++counters.Errors;
        throw;
      }
      ++counters.Rows;
      NextDataSet(looped);
      PumpMessages();
    }
    CloseDataSet(looped, true);
    CommitTrans(tgtTr, true);
  } catch (...) {
    try {
      RollbackTrans(tgtTr, true, true);
    } catch (...) {
      // The error that ended the table is the one to raise.
    }
    throw;
  }
}

void TTandor::SyncTableText(TReplTargetDatabase_Logger& target, const TSyncRecord& sync,
                            TIBDatabase* source, TSyncCounters& counters) {
  const int32_t flags = sync.Action.Flags;
  if (!(flags & 2) || (flags & 4)) return;
  const int srcDialect = source->SQLDialect;
  TReplFieldDefs defs;
  PrepareDefs(*this, sync, srcDialect, target.SQLDialect(), defs);
  std::vector<std::string> keys;
  for (const auto& k : defs.Keys()) keys.push_back(QuoteIdent(srcDialect, k.FieldName));
  const std::string where =
      sync.Action.SrcWhere.empty() ? std::string() : "WHERE " + sync.Action.SrcWhere + " ";
  TIBTransaction& srcTr = *source->DefaultTransaction;
  TIBDataSet2 srcSet(source, &srcTr);
  srcSet.SetSelectSQL(fmt::sprintf("SELECT * FROM %s T %s;",
                                   QuoteIdent(srcDialect, defs.RelationName),
                                   where + "ORDER BY " + JoinStrings(keys, ",")));
  if (!srcTr.InTransaction()) StartTrans(srcTr);
  srcSet.Prepare();
  const std::string srcName = DatabaseName(sync.SourceDBId);
  std::vector<size_t> srcColumn;
  for (size_t i = 0; i < defs.Order.size(); ++i)
    srcColumn.push_back(ColumnOf(srcSet, defs.ItemAt(i).FieldName, defs.RelationName, srcName));
  const std::string table = QuoteIdent(target.SQLDialect(), defs.TargetName);
  OpenDataSet(srcSet);
  while (!srcSet.Eof() && !StopRequested()) {
    const std::string text = InsertText(defs, table, srcSet, srcColumn);
    if (flags & 8) {
      if (ReplLog) ReplLog->Log(LogName, 0, text);
    } else {
      target.Logger->Log(LogName, 0, text + "\r\n");
      ++counters.Inserted;
    }
    ++counters.Rows;
    NextDataSet(srcSet);
    PumpMessages();
  }
  CloseDataSet(srcSet, true);
}

}  // namespace tandor
