// Table synchronization of the two writers. The database writer walks one
// side row by row (a cursor, never the whole table), looks the row up on the
// other side by key through a prepared statement, and inserts, updates or
// deletes target rows, or logs the statements that would. The SQL text
// writer writes the source rows as INSERT statements into its script.
#include "sync/SyncTable.h"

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
                ekError);
  if (relation->TargetType == 'P')
    TandorError(fmt::sprintf("Cannot synchronize to stored procedure \"%s\"", relation->TargetName),
                ekError);
  defs.Build(*relation, sourceDialect, targetDialect);
  if (defs.Keys().empty())
    TandorError(fmt::sprintf("No primary key for \"%s\"", relation->RelationName), ekError);
}

// Column of a field in a prepared data set; a clear error when the table
// lacks it.
size_t ColumnOf(const TIBDataSet2& ds, const std::string& field, const std::string& table,
                const std::string& database) {
  const int i = ds.FieldIndex(field);
  if (i < 0)
    TandorError(fmt::sprintf("Field \"%s\" not found in table \"%s\" of database \"%s\"", field,
                             table, database),
                ekError);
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

// The database writer's synchronization of one relation and action.
class TDatabaseTableSync {
 public:
  TDatabaseTableSync(TTandor& engine, TReplTargetDatabase_IB& target, const TSyncRecord& sync,
                     TIBDatabase* source, TSyncCounters& counters)
      : engine_(engine),
        target_(target),
        source_(source),
        counters_(counters),
        flags_(sync.Action.Flags),
        loopTarget_((flags_ & 4) != 0),
        logOnly_((flags_ & 8) != 0),
        srcDialect_(source->SQLDialect),
        tgtDialect_(target.SQLDialect()),
        srcTr_(*source->DefaultTransaction),
        tgtTr_(target.Transaction()),
        srcSet_(source, &srcTr_),
        tgtSet_(target.Database(), &tgtTr_),
        insert_(target.Database(), &tgtTr_),
        del_(target.Database(), &tgtTr_) {
    PrepareDefs(engine, sync, srcDialect_, tgtDialect_, defs_);
    defs_.BuildKeyParams(srcDialect_, tgtDialect_, tgtKeyCond_, srcKeyCond_, "OLD_");
    srcTable_ = TTandor::QuoteIdent(srcDialect_, defs_.RelationName);
    tgtTable_ = TTandor::QuoteIdent(tgtDialect_, defs_.TargetName);
    srcName_ = engine.DatabaseName(sync.SourceDBId);
    SetStatements(sync.Action.SrcWhere, sync.Action.TgtWhere);
  }

  void Run() {
    try {
      if (!srcTr_.InTransaction()) engine_.StartTrans(srcTr_);
      if (!tgtTr_.InTransaction()) engine_.StartTrans(tgtTr_);
      PrepareColumns();
      TIBDataSet2& looped = loopTarget_ ? tgtSet_ : srcSet_;
      engine_.OpenDataSet(looped);
      while (!looped.Eof() && !engine_.StopRequested()) {
        SyncRow(looped);
        ++counters_.Rows;
        engine_.NextDataSet(looped);
        engine_.PumpMessages();
      }
      engine_.CloseDataSet(looped, true);
      engine_.CommitTrans(tgtTr_, true);
    } catch (...) {
      try {
        engine_.RollbackTrans(tgtTr_, true, true);
      } catch (...) {
        // The error that ended the table is the one to raise.
      }
      throw;
    }
  }

 private:
  void SetStatements(const std::string& srcWhere, const std::string& tgtWhere) {
    if (!loopTarget_) {
      srcSet_.SetSelectSQL(fmt::sprintf("SELECT * FROM %s T", srcTable_) +
                           (srcWhere.empty() ? "" : " WHERE " + srcWhere));
      tgtSet_.SetSelectSQL(fmt::sprintf("SELECT * FROM %s T", tgtTable_) + " WHERE " + tgtKeyCond_ +
                           (tgtWhere.empty() ? "" : " AND (" + tgtWhere + ")"));
    } else {
      tgtSet_.SetSelectSQL(fmt::sprintf("SELECT * FROM %s T", tgtTable_) +
                           (tgtWhere.empty() ? "" : " WHERE " + tgtWhere));
      srcSet_.SetSelectSQL(fmt::sprintf("SELECT * FROM %s T", srcTable_) + " WHERE " + srcKeyCond_ +
                           (srcWhere.empty() ? "" : " AND (" + srcWhere + ")"));
    }
    if (!defs_.InsertFields.empty())
      insert_.SetSQL(fmt::sprintf("INSERT INTO %s(", tgtTable_) + defs_.InsertFields +
                     ") VALUES (" + defs_.InsertParams + ")");
    del_.SetSQL(fmt::sprintf("DELETE FROM %s WHERE %s", tgtTable_, tgtKeyCond_));
  }

  // Columns and parameter names of every field on both sides.
  void PrepareColumns() {
    srcSet_.Prepare();
    tgtSet_.Prepare();
    const size_t n = defs_.Order.size();
    srcColumn_.resize(n);
    tgtColumn_.resize(n);
    tgtParam_.resize(n);
    oldParam_.resize(n);
    srcParam_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const TReplFieldItem& f = defs_.ItemAt(i);
      srcColumn_[i] = ColumnOf(srcSet_, f.FieldName, defs_.RelationName, srcName_);
      tgtColumn_[i] = ColumnOf(tgtSet_, f.TargetName, defs_.TargetName, target_.Name);
      tgtParam_[i] = ParamName(tgtDialect_, f.TargetName);
      oldParam_[i] = ParamName(tgtDialect_, "OLD_" + f.TargetName);
      srcParam_[i] = ParamName(srcDialect_, f.FieldName);
    }
    for (size_t i = 0; i < n; ++i)
      if (defs_.Order[i].first == 1) keyPos_.push_back(i);
  }

  // One row of the looped side against its match on the other side. A
  // database error of the row is counted and logged; any other error ends
  // the table.
  void SyncRow(TIBDataSet2& looped) {
    TIBDataSet2& other = loopTarget_ ? srcSet_ : tgtSet_;
    const std::vector<size_t>& loopedColumn = loopTarget_ ? tgtColumn_ : srcColumn_;
    std::vector<std::string> pairs;
    for (size_t i : keyPos_) {
      const TDataSetField key = looped.Fields(loopedColumn[i]);
      AssignParam(other.ParamByName(loopTarget_ ? srcParam_[i] : oldParam_[i]), key);
      pairs.push_back(TTandor::QuoteIdent(tgtDialect_, defs_.ItemAt(i).TargetName) + "=" +
                      TTandor::FieldToSQL(key));
    }
    const std::string keyText = tgtTable_ + ":" + TTandor::JoinStrings(pairs, ",");
    const std::string keyCond = TTandor::JoinStrings(pairs, " AND ");
    try {
      engine_.OpenDataSet(other);
      const bool present = !other.Eof();
      if (!present && (flags_ & 2)) {
        if (!loopTarget_)
          InsertMissing(keyText);
        else
          DeleteExtra(keyText, keyCond);
      } else if (present && (flags_ & 1)) {
        UpdateDiffering(keyText, keyCond);
      }
      engine_.CloseDataSet(other, true);
    } catch (const EIBError& e) {
      if (HasLostCode(e) || engine_.IsConnectionLost(e, source_) ||
          engine_.IsConnectionLost(e, target_.Database()))
        throw;
      ++counters_.DBErrors;
      engine_.LogError(fmt::sprintf("Database error \"%s\", %s", e.what(), keyText));
      try {
        engine_.CloseDataSet(other, true);
      } catch (const std::exception&) {
        // The row's error is the one reported.
      }
    } catch (const std::exception&) {
      ++counters_.Errors;
      throw;
    }
  }

  void InsertMissing(const std::string& keyText) {
    if (logOnly_) {
      Log(InsertText(defs_, tgtTable_, srcSet_, srcColumn_));
    } else if (!defs_.InsertFields.empty()) {
      for (size_t i = 0; i < defs_.Order.size(); ++i)
        if (!(defs_.ItemAt(i).Options & 1))
          AssignParam(insert_.ParamByName(tgtParam_[i]), srcSet_.Fields(srcColumn_[i]));
      engine_.RunQuery(insert_);
      ++counters_.Inserted;
      Log(fmt::sprintf("%s:%s", "I", keyText));
    }
  }

  void DeleteExtra(const std::string& keyText, const std::string& keyCond) {
    if (logOnly_) {
      Log(fmt::sprintf("DELETE FROM %s WHERE %s;", tgtTable_, keyCond));
      return;
    }
    for (size_t i : keyPos_)
      AssignParam(del_.ParamByName(oldParam_[i]), tgtSet_.Fields(tgtColumn_[i]));
    engine_.RunQuery(del_);
    ++counters_.Deleted;
    Log(fmt::sprintf("%s:%s", "D", keyText));
  }

  void UpdateDiffering(const std::string& keyText, const std::string& keyCond) {
    const size_t n = defs_.Order.size();
    std::vector<bool> marked(n, false);
    bool differs = false;
    for (size_t i = 0; i < n; ++i) {
      if (defs_.ItemAt(i).Options & 2) continue;
      if (SameValue(tgtSet_.Fields(tgtColumn_[i]), srcSet_.Fields(srcColumn_[i]))) continue;
      marked[i] = differs = true;
    }
    if (!differs) return;
    if (logOnly_) {
      std::vector<std::string> set;
      for (size_t i = 0; i < n; ++i)
        if (marked[i])
          set.push_back(TTandor::QuoteIdent(tgtDialect_, defs_.ItemAt(i).TargetName) + "=" +
                        TTandor::FieldToSQL(srcSet_.Fields(srcColumn_[i])));
      Log(fmt::sprintf("UPDATE %s SET %s WHERE %s;", tgtTable_, TTandor::JoinStrings(set, ","),
                       keyCond));
      return;
    }
    TIBSQL& update = UpdateFor(marked);
    for (size_t i = 0; i < n; ++i)
      if (marked[i]) AssignParam(update.ParamByName(tgtParam_[i]), srcSet_.Fields(srcColumn_[i]));
    for (size_t i : keyPos_)
      AssignParam(update.ParamByName(oldParam_[i]), tgtSet_.Fields(tgtColumn_[i]));
    engine_.RunQuery(update);
    ++counters_.Updated;
    Log(fmt::sprintf("%s:%s", "U", keyText));
  }

  // Updates assign the differing fields only: one statement per set of them.
  TIBSQL& UpdateFor(const std::vector<bool>& marked) {
    auto& update = updates_[marked];
    if (!update) {
      std::vector<std::string> set;
      for (size_t i = 0; i < marked.size(); ++i)
        if (marked[i]) {
          const std::string q = TTandor::QuoteIdent(tgtDialect_, defs_.ItemAt(i).TargetName);
          set.push_back(q + "=:" + q);
        }
      update = std::make_unique<TIBSQL>(target_.Database(), &tgtTr_);
      update->SetSQL(fmt::sprintf("UPDATE %s SET ", tgtTable_) + TTandor::JoinStrings(set, ",") +
                     " WHERE " + tgtKeyCond_);
    }
    return *update;
  }

  void Log(const std::string& text) {
    if (engine_.ReplLog) engine_.ReplLog->Log(engine_.LogName, 0, text);
  }

  TTandor& engine_;
  TReplTargetDatabase_IB& target_;
  TIBDatabase* source_;
  TSyncCounters& counters_;
  const int32_t flags_;
  const bool loopTarget_, logOnly_;
  const int srcDialect_, tgtDialect_;
  TReplFieldDefs defs_;
  std::string tgtKeyCond_, srcKeyCond_;
  std::string srcTable_, tgtTable_, srcName_;
  TIBTransaction& srcTr_;
  TIBTransaction& tgtTr_;
  TIBDataSet2 srcSet_, tgtSet_;
  TIBSQL insert_, del_;
  std::map<std::vector<bool>, std::unique_ptr<TIBSQL>> updates_;
  std::vector<size_t> srcColumn_, tgtColumn_;
  std::vector<std::string> tgtParam_, oldParam_, srcParam_;
  std::vector<size_t> keyPos_;  // field positions of the key fields
};

}  // namespace

void SyncTableIB(TTandor& engine, TReplTargetDatabase_IB& target, const TSyncRecord& sync,
                 TIBDatabase* source, TSyncCounters& counters) {
  if (!(sync.Action.Flags & 3)) return;
  TDatabaseTableSync(engine, target, sync, source, counters).Run();
}

void SyncTableText(TTandor& engine, TReplTargetDatabase_Logger& target, const TSyncRecord& sync,
                   TIBDatabase* source, TSyncCounters& counters) {
  const int32_t flags = sync.Action.Flags;
  if (!(flags & 2) || (flags & 4)) return;
  const int srcDialect = source->SQLDialect;
  TReplFieldDefs defs;
  PrepareDefs(engine, sync, srcDialect, target.SQLDialect(), defs);
  std::vector<std::string> keys;
  for (const auto& k : defs.Keys()) keys.push_back(TTandor::QuoteIdent(srcDialect, k.FieldName));
  const std::string where =
      sync.Action.SrcWhere.empty() ? std::string() : "WHERE " + sync.Action.SrcWhere + " ";
  TIBTransaction& srcTr = *source->DefaultTransaction;
  TIBDataSet2 srcSet(source, &srcTr);
  srcSet.SetSelectSQL(fmt::sprintf("SELECT * FROM %s T %s;",
                                   TTandor::QuoteIdent(srcDialect, defs.RelationName),
                                   where + "ORDER BY " + TTandor::JoinStrings(keys, ",")));
  if (!srcTr.InTransaction()) engine.StartTrans(srcTr);
  srcSet.Prepare();
  const std::string srcName = engine.DatabaseName(sync.SourceDBId);
  std::vector<size_t> srcColumn;
  for (size_t i = 0; i < defs.Order.size(); ++i)
    srcColumn.push_back(ColumnOf(srcSet, defs.ItemAt(i).FieldName, defs.RelationName, srcName));
  const std::string table = TTandor::QuoteIdent(target.SQLDialect(), defs.TargetName);
  engine.OpenDataSet(srcSet);
  while (!srcSet.Eof() && !engine.StopRequested()) {
    const std::string text = InsertText(defs, table, srcSet, srcColumn);
    if (flags & 8) {
      if (engine.ReplLog) engine.ReplLog->Log(engine.LogName, 0, text);
    } else {
      target.Logger->Log(engine.LogName, 0, text + "\r\n");
      ++counters.Inserted;
    }
    ++counters.Rows;
    engine.NextDataSet(srcSet);
    engine.PumpMessages();
  }
  engine.CloseDataSet(srcSet, true);
}

}  // namespace tandor
