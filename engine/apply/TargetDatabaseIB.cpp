// The database writer: applies records to the tables (or procedures) of a
// target database, or copies them into its replication log.
#include <fmt/printf.h>

#include <cmath>

#include "DateTime.h"
#include "SqlParams.h"
#include "apply/ConflictReport.h"
#include "apply/KeyDateTime.h"
#include "apply/ReplLogRecord.h"
#include "apply/TargetDatabase.h"
#include "configuration/CachedSchema.h"
#include "core/TransactionScope.h"
#include "deployment/ReplObjectText.h"
#include "logging/Connect.h"
#include "logging/Stream.h"
#include "text/Trim.h"

namespace tandor {

// Statements of one relation, prepared on first use and reused for every
// record of the relation. Key conditions take the key values as parameters
// "#K1", "#K2", ... so the texts never change between records.
struct TReplTargetDatabase_IB::RelationStatements {
  RelationStatements(TIBDatabase* db, TIBTransaction* tr)
      : select(db, tr), insert(db, tr), update(db, tr), del(db, tr) {}
  TIBSQL select, insert, update, del;
  std::unique_ptr<TIBStoredProc> proc;
  bool hasUpdate = false;
  std::vector<std::string> keyParams;    // per key field
  std::vector<std::string> fieldParams;  // per field position: parameter name of its target field
};

namespace {

bool IsDateColumn(const TIBParam& p) {
  const unsigned t = p.Info().SQLType;
  return t == kSqlTimestamp || t == kSqlTypeDate || t == kSqlTypeTime;
}

// A key value assigned to a field: dates read from the text; an empty text
// is the empty string for a text field (as in the key conditions, which
// match it) and NULL for the others.
void SetKeyValue(TIBParam& p, const std::string& text) {
  const unsigned type = p.Info().SQLType;
  if (text.empty() && type != kSqlText && type != kSqlVarying)
    p.Clear();
  else if (IsDateColumn(p))
    p.SetDateTime(ParseKeyDateTime(text));
  else
    p.SetString(text);
}

// A field value: BLOBs and values of BLOB fields as their bytes, others as
// variants; absent values give NULL.
void SetFieldValue(TIBParam& p, const TReplLogField* v) {
  if (!v || v->IsNull())
    p.Clear();
  else if (p.Info().SQLType == kSqlBlob || v->IsBlob())
    p.SetString(v->GetAsString());
  else
    p.SetValue(v->GetAsVariant());
}

std::string ParamName(int dialect, const std::string& name) {
  const ParsedSql parsed = ParseNamedParams(":" + TTandor::QuoteIdent(dialect, name));
  return parsed.Names.empty() ? name : parsed.Names[0];
}

// Any error code that means the connection or the database is gone, whether
// or not the connection test still gets an answer.
bool IsLostCode(const std::exception& e) {
  const auto* ib = dynamic_cast<const EIBError*>(&e);
  if (!ib) return false;
  for (int64_t c : ib->Codes())
    if (TTandor::IsLostConnectionCode(c)) return true;
  return false;
}

// Character set id of OCTETS, whose CHAR columns are padded with zero bytes.
constexpr unsigned kCharSetOctets = 1;

// Canonical text of an exact number (an integer, a scaled integer or a
// decimal text): no leading zeros, no trailing zeros of the fraction, no
// sign of zero. Empty when the value is no such number.
std::string ExactNumberText(const Variant& v) {
  std::string t;
  if (v.Is<int32_t>() || v.Is<int64_t>() || v.Is<Decimal>())
    t = v.AsString();
  else if (v.Is<bool>())
    t = v.Get<bool>() ? "1" : "0";
  else if (v.Is<std::string>())
    t = v.Get<std::string>();
  else
    return {};
  size_t i = 0;
  const bool negative = !t.empty() && t[0] == '-';
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) ++i;
  std::string whole, fraction;
  bool dot = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '.' && !dot) {
      dot = true;
    } else if (c >= '0' && c <= '9') {
      (dot ? fraction : whole) += c;
    } else {
      return {};
    }
  }
  if (whole.empty() && fraction.empty()) return {};
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  fraction = text::TrimRight(fraction, "0");
  if (whole.empty()) whole = "0";
  std::string out = whole + (fraction.empty() ? "" : "." + fraction);
  return negative && out != "0" ? "-" + out : out;
}

// Two values are equal when both are NULL, or both are not NULL and hold
// the same value: exact numbers digit for digit (a NUMERIC read back from a
// target and the same number logged as text may differ in trailing zeros
// only), a double with a double as its shortest text (so -0 and 0 differ),
// a double with another number when that number reads as this double (a
// scaled integer logged as a double), time stamps to the 1/10000 s, and
// everything else byte for byte. Only the padding of a CHAR target column
// (blanks, or zero bytes in OCTETS) is not part of the values.
bool ValuesEqual(const Variant& a, const Variant& b, const TColumnInfo* target) {
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
  if (a.Is<double>() && b.Is<double>()) return a.AsString() == b.AsString();
  if (a.Is<double>() || b.Is<double>()) {
    const double x = a.Is<double>() ? a.Get<double>() : b.Get<double>();
    const std::string other = ExactNumberText(a.Is<double>() ? b : a);
    if (!other.empty()) {
      try {
        return ParseDouble(other) == x;
      } catch (const std::exception&) {
        return false;
      }
    }
  } else {
    const std::string x = ExactNumberText(a), y = ExactNumberText(b);
    const bool numbers = !a.Is<std::string>() || !b.Is<std::string>();
    if (numbers && !x.empty() && !y.empty()) return x == y;
  }
  if (a.Is<TDateTime>() && b.Is<TDateTime>()) {
    // A logged TIME value went through a time stamp, which gave it a date.
    if (target && target->SQLType == kSqlTypeTime) {
      const DateParts p = DecodeDateTime(a.Get<TDateTime>()),
                      q = DecodeDateTime(b.Get<TDateTime>());
      return p.Hour == q.Hour && p.Minute == q.Minute && p.Second == q.Second &&
             p.Fraction == q.Fraction;
    }
    return std::fabs(a.AsDateTime().Value - b.AsDateTime().Value) < 0.5 / 864000000.0;
  }
  std::string x = a.AsString(), y = b.AsString();
  if (target && target->SQLType == kSqlText) {
    const char pad = (target->CharSet & 0xFF) == kCharSetOctets ? '\0' : ' ';
    while (!x.empty() && x.back() == pad) x.pop_back();
    while (!y.empty() && y.back() == pad) y.pop_back();
  }
  return x == y;
}

}  // namespace

TReplTargetDatabase_IB::TReplTargetDatabase_IB(TTandor* replicator,
                                               std::unique_ptr<TTandor::TReplConnection> connection)
    : TReplTargetDatabase(replicator), connection_(std::move(connection)) {}

TReplTargetDatabase_IB::~TReplTargetDatabase_IB() {
  // A commit under way finishes before anything it uses goes; one that is
  // due and not started is rolled back below.
  commit_.reset();
  // Statements go before the connection they live on.
  statements_.clear();
  logInsertProc_.reset();
  logDeleteProc_.reset();
  fieldInsertProc_.reset();
  extFileInsert_.reset();
  SnapshotQuery.reset();
  if (connection_ && connection_->Transaction && connection_->Transaction->InTransaction()) {
    try {
      connection_->Transaction->Rollback();
    } catch (...) {
    }
  }
}

TIBStoredProc& TReplTargetDatabase_IB::Proc(std::unique_ptr<TIBStoredProc>& proc,
                                            const std::string& name) {
  if (!proc) {
    proc = std::make_unique<TIBStoredProc>(Database(), &Transaction());
    proc->SetStoredProcName(TTandor::NormalizeIdent(SQLDialect(), ObjPrefix + name));
  }
  return *proc;
}

TReplTargetDatabase_IB::RelationStatements& TReplTargetDatabase_IB::StatementsFor(
    TReplLogRecord& record) {
  auto& slot = statements_[record.Relation];
  if (slot) return *slot;
  const TReplFieldDefs& defs = record.FieldDefs;
  const int dialect = SQLDialect();
  auto st = std::make_unique<RelationStatements>(Database(), &Transaction());
  for (size_t i = 0; i < defs.Order.size(); ++i)
    st->fieldParams.push_back(ParamName(dialect, defs.ItemAt(i).TargetName));
  if (defs.TargetType == 'P') {
    st->proc = std::make_unique<TIBStoredProc>(Database(), &Transaction());
    st->proc->SetStoredProcName(TTandor::NormalizeIdent(dialect, defs.TargetName));
  } else {
    const std::string table = TTandor::QuoteIdent(dialect, defs.TargetName);
    std::string where;
    const auto& keys = defs.Keys();
    for (size_t k = 0; k < keys.size(); ++k) {
      const std::string name = "#K" + std::to_string(k + 1);
      st->keyParams.push_back(name);
      if (k) where += " AND ";
      where += fmt::sprintf("(%s=:\"%s\")", TTandor::QuoteIdent(dialect, keys[k].TargetName), name);
    }
    st->select.SetSQL("SELECT * FROM " + table + "\r\nWHERE " + where);
    st->insert.SetSQL("INSERT INTO " + table + "(\r\n" + defs.InsertFields + "\r\n) VALUES (\r\n" +
                      defs.InsertParams + "\r\n)");
    st->hasUpdate = !defs.UpdateSet.empty();
    if (st->hasUpdate)
      st->update.SetSQL("UPDATE " + table + " SET\r\n" + defs.UpdateSet + "\r\nWHERE " + where);
    st->del.SetSQL(fmt::sprintf("DELETE FROM %s WHERE %s", table, where));
  }
  slot = std::move(st);
  return *slot;
}

// ------------------------------------------------------------ ApplyRecord

void TReplTargetDatabase_IB::ApplyRecord(TReplLogRecord& record, uint16_t options, int32_t& applied,
                                         TMemoryStream& conflict) {
  conflict.Clear();
  TConflictReport report;
  report.Begin(Replicator->NowStamp(), DBId, record.FieldDefs.TargetName);
  TIBTransaction& tr = Transaction();
  FinishCommit();
  try {
    if (!tr.InTransaction()) Replicator->StartTrans(tr);
    if (!(options & roLogMode) || (options & roTargetMode)) {
      std::string fieldConflict;
      try {
        ApplyRecords(record, options, report, fieldConflict);
      } catch (const ETandorError& e) {
        if (report.Kind() != kConflictNone || report.EntryCount() > 0) {
          conflict.Clear();
          conflict.Write(report.Bytes());
        }
        Replicator->RollbackTrans(tr, true, true);
        if ((options & roReportToTarget) && !(options & roTargetMode)) {
          try {
            LogInsert(record, true, e.what(), conflict.Data());
            FieldInsert(record);
            ExtFileInsert(record);
            Replicator->CommitTrans(tr, true);
          } catch (...) {
            // Reporting into the target is best effort; the error stands.
            try {
              Replicator->RollbackTrans(tr, true, true);
            } catch (...) {
            }
          }
        }
        throw;
      }
      ++applied;
      if (!fieldConflict.empty()) {
        // The update is done and kept; the field conflict is reported after it.
        conflict.Clear();
        conflict.Write(report.Bytes());
        if ((options & roReportToTarget) && !(options & roTargetMode)) {
          try {
            LogInsert(record, true, fieldConflict, conflict.Data());
            FieldInsert(record);
            ExtFileInsert(record);
            Replicator->CommitTrans(tr, true);
          } catch (...) {
            try {
              Replicator->RollbackTrans(tr, true, true);
            } catch (...) {
            }
          }
        }
        TandorError(fieldConflict, 1);
      }
    } else {
      LogInsert(record, false, std::string(), std::string());
      FieldInsert(record);
      ExtFileInsert(record);
      Replicator->CommitTrans(tr, true);
      ++applied;
    }
  } catch (...) {
    try {
      Replicator->RollbackTrans(tr, true, true);
    } catch (...) {
    }
    throw;
  }
}

// Records mode: steps that change the target, the snapshot and the commit.
void TReplTargetDatabase_IB::ApplyRecords(TReplLogRecord& record, uint16_t options,
                                          TConflictReport& report, std::string& fieldConflict) {
  const TReplFieldDefs& defs = record.FieldDefs;
  std::map<int, std::string> externalValues;
  try {
    RelationStatements& st = StatementsFor(record);
    if (defs.TargetType != 'P')
      ApplyTable(record, st, options, report, fieldConflict, externalValues);
    else
      ApplyProcedure(record, st, externalValues);
    for (const auto& [position, value] : externalValues)
      if (!value.empty()) CopyExternalFiles(record, position, value);
  } catch (const ETandorError&) {
    throw;
  } catch (const EIBError& e) {
    // A connection or database that is gone leaves the change pending.
    if (Replicator->IsConnectionLost(e, Database()) || IsLostCode(e)) throw;
    TandorError(
        fmt::sprintf("Database error \"%s\" (#%d) on target table \"%s\". PK: %s", e.what(),
                     record.SeqId, defs.TargetName, KeyText(record, record.ReplType == 'I')),
        2);
  }
  UpdateSnapshot(record.SeqId);
  if (DeferCommit && fieldConflict.empty()) {
    commitDue_ = true;
    return;
  }
  Replicator->CommitTrans(Transaction(), true);
}

void TReplTargetDatabase_IB::StartCommit() {
  if (!commitDue_) return;
  commitDue_ = false;
  if (!commit_) commit_ = std::make_unique<TBackgroundCall>();
  TIBTransaction* tr = &Transaction();
  commit_->Start([tr] { tr->CommitRetaining(); });
}

void TReplTargetDatabase_IB::FinishCommit() {
  StartCommit();
  if (!commit_ || !commit_->Busy()) return;
  try {
    commit_->Wait();
  } catch (const std::exception& e) {
    Replicator->IsConnectionLost(e, Database());
    try {
      Replicator->RollbackTrans(Transaction(), true, true);
    } catch (...) {
      // The commit's own error is the one to report.
    }
    throw;
  }
}

void TReplTargetDatabase_IB::UpdateSnapshot(int32_t seqId) {
  if (!SnapshotQuery) return;
  try {
    SnapshotQuery->ParamByName("SEQID").SetInteger(seqId);
    SnapshotQuery->ParamByName("SEQID2").SetInteger(seqId);
    Replicator->RunQuery(*SnapshotQuery);
  } catch (const std::exception& e) {
    if (Replicator->IsConnectionLost(e, Database()) || IsLostCode(e)) throw;
    Replicator->LogError(fmt::sprintf("Error writing to snapshot table \"%s\"", e.what()));
  }
}

void TReplTargetDatabase_IB::ApplyTable(TReplLogRecord& record, RelationStatements& st,
                                        uint16_t options, TConflictReport& report,
                                        std::string& fieldConflict,
                                        std::map<int, std::string>& externalValues) {
  TReplFieldDefs& defs = record.FieldDefs;
  const bool extended = (options & roExtendedCheck) != 0;
  const bool targetMode = (options & roTargetMode) != 0;
  // Key values of the select, update and delete conditions.
  const std::vector<std::string>* whereKey =
      record.ReplType == 'I' ? &record.NewKey : &record.OldKey;
  auto setWhere = [&](TIBSQL& q) {
    for (size_t k = 0; k < st.keyParams.size(); ++k)
      q.ParamByName(st.keyParams[k])
          .SetString(k < whereKey->size() ? (*whereKey)[k] : std::string());
  };
  // The insert or update parameters of every assignable field; skip(i) keeps
  // the target's value of field position i.
  auto setFields = [&](TIBSQL& q, char op, const TIBSQL* current) {
    for (size_t i = 0; i < defs.Order.size(); ++i) {
      const auto [type, pos] = defs.Order[i];
      if (!defs.IsAssignable(type, pos, op)) continue;
      TIBParam* p = q.FindParam(st.fieldParams[i]);
      if (!p) continue;
      const TReplFieldItem& f = defs.ItemAt(i);
      if (type == 1) {
        SetKeyValue(*p, pos < static_cast<int>(record.NewKey.size()) ? record.NewKey[pos] : "");
        continue;
      }
      if (current && (f.Mark & kMarkSkip)) {
        p->SetValue(current->FieldByName(f.TargetName).AsVariant());
        continue;
      }
      TReplLogField* v = record.NewValue(static_cast<int>(i));
      if (!v && current) {
        // Nothing to assign: an edited row keeps its value.
        p->SetValue(current->FieldByName(f.TargetName).AsVariant());
        continue;
      }
      SetFieldValue(*p, v);
      if (f.Options & 512) externalValues[static_cast<int>(i)] = v ? v->GetAsString() : "";
    }
  };

  if (!extended) {
    switch (record.ReplType) {
      case 'D':
        st.del.Prepare();
        setWhere(st.del);
        Replicator->RunQuery(st.del);
        break;
      case 'I':
        st.insert.Prepare();
        setFields(st.insert, 'I', nullptr);
        Replicator->RunQuery(st.insert);
        break;
      case 'U':
        if (!st.hasUpdate) break;
        st.update.Prepare();
        setFields(st.update, 'U', nullptr);
        setWhere(st.update);
        Replicator->RunQuery(st.update);
        break;
      default:
        break;
    }
    return;
  }

  // Extended check: read the target row; mangle or report when it is not
  // where the operation expects it.
  TIBSQL& sel = st.select;
  int mangling = 0;
  bool underNewKey = false;
  for (int round = 0; round < 3; ++round) {
    sel.Prepare();
    setWhere(sel);
    Replicator->RunQuery(sel);
    const bool present = !sel.Eof();
    const char op = record.ReplType;
    if ((op == 'I' && !present) || ((op == 'U' || op == 'D') && present)) break;
    const std::string key = KeyText(record, op == 'I');
    const std::string message =
        op == 'I' ? fmt::sprintf("Inserted record (#%d) does exist in target table \"%s\". PK: %s",
                                 record.SeqId, defs.TargetName, key)
        : op == 'U'
            ? fmt::sprintf("Updated record (#%d) doesn't exist in target table \"%s\". PK: %s",
                           record.SeqId, defs.TargetName, key)
            : fmt::sprintf("Deleted record (#%d) doesn't exist in target table \"%s\". PK: %s",
                           record.SeqId, defs.TargetName, key);
    if ((defs.RelOptions & 2) && (op == 'I' || op == 'U') && mangling < 2 && round < 2) {
      Replicator->CloseQuery(sel, true);
      Replicator->LogError(message);
      char newOp = op;
      if (op == 'I') {
        newOp = 'U';
        mangling += 2;
      } else if (underNewKey || defs.TargetKeyCond == defs.NewTargetKeyCond) {
        newOp = 'I';
        whereKey = &record.NewKey;
        mangling += 2;
      } else {
        whereKey = &record.NewKey;
        underNewKey = true;
        mangling += 1;
      }
      Replicator->LogInfo(fmt::sprintf(
          "Mangling operation \"%s\"->\"%s\" of record (#%d), target table \"%s\". PK: %s",
          std::string(1, op), std::string(1, newOp), record.SeqId, defs.TargetName, key));
      record.ReplType = newOp;
      continue;
    }
    Replicator->CloseQuery(sel, true);
    report.SetKind(kConflictRecord);
    TandorError(message, 1);
  }

  // Field comparison (types 2 and 3; keys are never compared).
  defs.ResetMarks(0);
  const char op = record.ReplType;
  const TColumnInfo* column = nullptr;  // of the last target value read
  auto targetValue = [&](const TReplFieldItem& f, uint8_t& type) -> Variant {
    const int c = sel.FieldIndex(f.TargetName);
    if (c < 0 || sel.Eof()) {
      type = fdUnknown;
      column = nullptr;
      return Variant();
    }
    column = &sel.Columns()[static_cast<size_t>(c)];
    type = DataTypeOfColumn(column->SQLType, column->Scale, column->SubType);
    return sel.Fields(static_cast<size_t>(c)).AsVariant();
  };
  std::vector<std::string> marked;
  for (int type = 2; type <= 3; ++type) {
    for (auto& f : defs.Typed(type)) {
      const int i = f.Index;
      if (op == 'D' && (f.Options & 256)) {
        TReplLogField* o = record.GetLogField('O', i);
        if (!o) continue;
        uint8_t tt;
        const Variant tv = targetValue(f, tt);
        if (ValuesEqual(o->GetAsVariant(), tv, column)) continue;
        report.AddEntry(f.FieldName, o->GetAsVariant(), o->DataType(), f.TargetName, tv, tt);
        report.CountEntry();
        f.Mark = kMarkRecordConflict;
      } else if (op == 'U' && (f.Options & 0x3C)) {
        TReplLogField* n = record.GetLogField('N', i);
        if (!n && !targetMode && !record.NoSourceRecord() && record.HasSourceField(i))
          n = &record.SourceField(i);
        if (!n) continue;
        const Variant nv = n->GetAsVariant();
        const uint8_t nt = n->DataType();
        uint8_t tt;
        const Variant tv = targetValue(f, tt);
        if (ValuesEqual(nv, tv, column)) {
          f.Mark = kMarkSkip;
          continue;
        }
        const size_t entry = report.Position();
        report.AddEntry(f.FieldName, nv, nt, f.TargetName, tv, tt);  // provisional
        TReplLogField* o = record.GetLogField('O', i);
        if (!o && (f.Options & 4)) {
          f.Mark = kMarkSkip;
          report.Truncate(entry);
          continue;
        }
        if (o && ValuesEqual(o->GetAsVariant(), tv, column)) {
          report.Truncate(entry);  // nobody changed the target
          continue;
        }
        // A real conflict.
        if ((f.Options & 0x38) == 0x08)
          f.Mark = kMarkSkip;
        else if (f.Options & 0x20)
          f.Mark = kMarkRecordConflict;
        else if (f.Options & 0x10)
          f.Mark = kMarkSkipFieldConflict;
        if ((f.Mark & 0xFF) != 0) {
          if (o) {
            report.Truncate(entry);
            report.AddEntry(f.FieldName, o->GetAsVariant(), o->DataType(), f.TargetName, tv, tt);
          }
          report.CountEntry();
        } else {
          report.Truncate(entry);
        }
      }
    }
  }
  auto markedNames = [&](int kind) {
    std::vector<std::string> names;
    for (int type = 2; type <= 3; ++type)
      for (const auto& f : defs.Typed(type))
        if ((f.Mark & 0xFF) == kind)
          names.push_back(TTandor::QuoteIdent(SQLDialect(), f.TargetName));
    return TTandor::JoinStrings(names, ",");
  };
  const std::string recordConflicts = markedNames(kMarkRecordConflict);
  if (!recordConflicts.empty()) {
    Replicator->CloseQuery(sel, true);
    report.SetKind(kConflictRecordFields);
    TandorError(fmt::sprintf("Record conflict (#%d) in target table \"%s\", PK: %s:\r\n%s",
                             record.SeqId, defs.TargetName, KeyText(record, true), recordConflicts),
                1);
  }

  switch (op) {
    case 'D':
      st.del.Prepare();
      setWhere(st.del);
      Replicator->RunQuery(st.del);
      break;
    case 'I':
      st.insert.Prepare();
      setFields(st.insert, 'I', nullptr);
      Replicator->RunQuery(st.insert);
      break;
    case 'U':
      if (st.hasUpdate) {
        st.update.Prepare();
        setFields(st.update, 'U', &sel);
        setWhere(st.update);
        Replicator->RunQuery(st.update);
      }
      break;
    default:
      break;
  }
  Replicator->CloseQuery(sel, true);

  const std::string fieldConflicts = markedNames(kMarkFieldConflict);
  if (!fieldConflicts.empty()) {
    report.SetKind(kConflictField);
    fieldConflict =
        fmt::sprintf("Field conflict (#%d) in target table \"%s\", PK: %s:\r\n%s", record.SeqId,
                     defs.TargetName, KeyText(record, true), fieldConflicts);
  } else {
    report.Clear();
  }
}

void TReplTargetDatabase_IB::ApplyProcedure(TReplLogRecord& record, RelationStatements& st,
                                            std::map<int, std::string>& externalValues) {
  const TReplFieldDefs& defs = record.FieldDefs;
  TIBStoredProc& proc = *st.proc;
  proc.Prepare();
  record.Relation->ProcCallText = proc.SQL();
  for (const auto& p : proc.ParamList())
    if (p.ParamType == TParamType::ptInput) proc.ParamByName(p.Name).Clear();
  proc.ParamByName("VAR$OPER").SetString(std::string(1, record.ReplType));
  for (size_t i = 0; i < defs.Order.size(); ++i) {
    const auto [type, pos] = defs.Order[i];
    const TReplFieldItem& f = defs.ItemAt(i);
    TIBParam& p = proc.ParamByName(st.fieldParams[i]);
    if (type == 1) {
      const auto k = static_cast<size_t>(pos);
      const std::string text = record.ReplType == 'D' && k < record.OldKey.size()
                                   ? record.OldKey[k]
                                   : (k < record.NewKey.size() ? record.NewKey[k] : std::string());
      SetKeyValue(p, text);
      continue;
    }
    TReplLogField* v = record.NewValue(static_cast<int>(i));
    SetFieldValue(p, v);
    if ((f.Options & 512) && v) externalValues[static_cast<int>(i)] = v->GetAsString();
  }
  Replicator->RunProc(proc);
}

// ------------------------------------------------------------ log mode

int32_t TReplTargetDatabase_IB::LogInsert(TReplLogRecord& record, bool report,
                                          const std::string& description,
                                          const std::string& conflict) {
  int32_t result = 0;
  InTransaction(*Replicator, Transaction(), [&] {
    TIBStoredProc& ins = Proc(logInsertProc_, "LOG_INSERT");
    ins.ParamByName("SCHEMAID").SetInteger(record.SchemaId);
    ins.ParamByName("GROUPID").SetInteger(record.GroupId);
    ins.ParamByName("SEQID").SetInteger(record.SeqId);
    ins.ParamByName("RELATIONID").SetInteger(record.RelationId);
    ins.ParamByName("DBMASK").SetInteger(DBMask);
    ins.ParamByName("REPLTYPE").SetString(std::string(1, record.ReplType));
    ins.ParamByName("STAMP").SetDateTime(record.Stamp);
    const std::string sep(1, record.Separator);
    ins.ParamByName("OLDPKEY").SetString(TTandor::JoinStrings(record.OldKey, sep));
    ins.ParamByName("NEWPKEY").SetString(TTandor::JoinStrings(record.NewKey, sep));
    Replicator->RunProc(ins);
    result = ins.FieldByName("RESULT").AsInteger();
    if (report) {
      TIBStoredProc& del = Proc(logDeleteProc_, "LOG_DELETE");
      del.ParamByName("SCHEMAID").SetInteger(record.SchemaId);
      del.ParamByName("SEQID").SetInteger(record.SeqId);
      del.ParamByName("DBMASK").SetInteger(DBMask);
      del.ParamByName("ACTIONTYPE").SetInteger(2);
      if (description.empty())
        del.ParamByName("DESCRIPTION").Clear();
      else
        del.ParamByName("DESCRIPTION")
            .SetString(ConflictDescription(Replicator->NowStamp(), description));
      if (conflict.empty())
        del.ParamByName("CONFLICT").Clear();
      else
        del.ParamByName("CONFLICT").SetString(conflict);
      Replicator->RunProc(del);
      result = del.FieldByName("RESULT").AsInteger();
    }
  });
  return result;
}

void TReplTargetDatabase_IB::FieldInsert(TReplLogRecord& record) {
  TIBStoredProc& proc = Proc(fieldInsertProc_, "FIELD_INSERT");
  auto insert = [&](char mode, int position, TReplLogField& value) {
    for (const auto& p : proc.ParamList())
      if (p.ParamType == TParamType::ptInput) proc.ParamByName(p.Name).Clear();
    const char type = LogDataType(value);
    proc.ParamByName("SCHEMAID").SetInteger(record.SchemaId);
    proc.ParamByName("SEQID").SetInteger(record.SeqId);
    proc.ParamByName("MODE").SetString(std::string(1, mode));
    proc.ParamByName("FIELDID").SetInteger(
        record.FieldDefs.ItemAt(static_cast<size_t>(position)).FieldId);
    proc.ParamByName("DATATYPE").SetString(std::string(1, type));
    if (type == 'S') {
      // Bytes as they are; what exceeds the string parameter goes as a BLOB.
      const std::string text = value.GetAsString();
      proc.ParamByName(text.size() <= static_cast<size_t>(kMaxOctetString) ? "DATA_S" : "DATA_B")
          .SetString(text);
    } else if (type != 'N') {
      TIBParam& data = proc.ParamByName(std::string("DATA_") + type);
      if (value.IsBlob())
        data.SetString(value.GetAsString());
      else
        data.SetValue(value.GetAsVariant());
    }
    Replicator->RunProc(proc);
  };
  const int n = static_cast<int>(record.FieldDefs.Order.size());
  for (int i = 0; i < n; ++i)
    if (TReplLogField* v = record.NewValue(i)) insert('N', i, *v);
  for (int i = 0; i < n; ++i)
    if (TReplLogField* v = record.GetLogField('O', i)) insert('O', i, *v);
}

void TReplTargetDatabase_IB::ExtFileInsert(TReplLogRecord& record) {
  if (record.Externals.empty()) return;
  if (!extFileInsert_) {
    extFileInsert_ = std::make_unique<TIBSQL>(Database(), &Transaction());
    extFileInsert_->SetSQL(
        fmt::sprintf("INSERT INTO %s(SCHEMAID,SEQID,FIELDID,NAME,STAMP,DATA) "
                     "VALUES(:SchemaId,:SeqId,:FieldId,:Name,:Stamp,:Data)",
                     TTandor::QuoteIdent(SQLDialect(), ObjPrefix + "EXT_FILE")));
  }
  TIBSQL& q = *extFileInsert_;
  for (const TReplLogExternal& ext : record.Externals) {
    q.ParamByName("SCHEMAID").SetInteger(record.SchemaId);
    q.ParamByName("SEQID").SetInteger(record.SeqId);
    q.ParamByName("FIELDID").SetInteger(
        ext.FieldIndex >= 0 ? record.FieldDefs.ItemAt(static_cast<size_t>(ext.FieldIndex)).FieldId
                            : 0);
    q.ParamByName("NAME").SetString(ext.Name);
    q.ParamByName("STAMP").SetDateTime(ext.Stamp);
    if (ext.Stream) {
      ext.Stream->SetPosition(ext.Offset);
      q.ParamByName("DATA").SetString(StreamToString(*ext.Stream, static_cast<size_t>(ext.Size)));
    } else {
      q.ParamByName("DATA").Clear();
    }
    Replicator->RunQuery(q);
  }
}

}  // namespace tandor
