// The database writer on a table target: the statement of the record's
// operation, and with the extended check first the target row: an
// operation that does not fit it is mangled or refused, and the fields are
// compared for conflicts.
#include <fmt/printf.h>

#include "apply/ConflictReport.h"
#include "apply/ReplLogRecord.h"
#include "apply/TargetDatabase.h"
#include "apply/TargetStatements.h"
#include "apply/TargetValues.h"
#include "logging/Stream.h"

namespace tandor {

// One record applied to a table: its statements, the key its conditions
// use (the new one once the operation was mangled onto it) and the values
// of external-file fields that were assigned.
struct TReplTargetDatabase_IB::TableApply {
  TReplLogRecord& record;
  RelationStatements& st;
  std::map<int, std::string>& externalValues;
  const bool targetMode;
  const std::vector<std::string>* whereKey;

  // The key parameters of the select, update and delete conditions.
  void SetWhere(TIBSQL& q) const {
    for (size_t k = 0; k < st.keyParams.size(); ++k)
      q.ParamByName(st.keyParams[k])
          .SetString(k < whereKey->size() ? (*whereKey)[k] : std::string());
  }

  // The insert or update parameters of every assignable field; with the
  // current target row, fields marked to keep their value, and fields
  // without a value, keep the target's.
  void SetFields(TIBSQL& q, char op, const TIBSQL* current) {
    const TReplFieldDefs& defs = record.FieldDefs;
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
  }
};

namespace {

// The quoted target names of the fields whose mark is of kind, joined by ",".
std::string MarkedNames(const TReplFieldDefs& defs, int kind, int dialect) {
  std::vector<std::string> names;
  for (int type = 2; type <= 3; ++type)
    for (const auto& f : defs.Typed(type))
      if ((f.Mark & 0xFF) == kind) names.push_back(TTandor::QuoteIdent(dialect, f.TargetName));
  return TTandor::JoinStrings(names, ",");
}

}  // namespace

void TReplTargetDatabase_IB::ApplyTable(TReplLogRecord& record, RelationStatements& st,
                                        uint16_t options, TConflictReport& report,
                                        std::string& fieldConflict,
                                        std::map<int, std::string>& externalValues) {
  TableApply a{record, st, externalValues, (options & roTargetMode) != 0,
               record.ReplType == 'I' ? &record.NewKey : &record.OldKey};
  if (!(options & roExtendedCheck)) {
    WriteRow(a, record.ReplType, nullptr);
    return;
  }
  FindRow(a, report);
  CompareFields(a, report);
  WriteRow(a, record.ReplType, &st.select);
  Replicator->CloseQuery(st.select, true);

  const TReplFieldDefs& defs = record.FieldDefs;
  const std::string fieldConflicts = MarkedNames(defs, kMarkFieldConflict, SQLDialect());
  if (!fieldConflicts.empty()) {
    report.SetKind(kConflictField);
    fieldConflict =
        fmt::sprintf("Field conflict (#%d) in target table \"%s\", PK: %s:\r\n%s", record.SeqId,
                     defs.TargetName, KeyText(record, true), fieldConflicts);
  } else {
    report.Clear();
  }
}

// The statement of operation op; an update keeps, from the current target
// row when there is one, what it does not assign.
void TReplTargetDatabase_IB::WriteRow(TableApply& a, char op, const TIBSQL* current) {
  RelationStatements& st = a.st;
  switch (op) {
    case 'D':
      st.del.Prepare();
      a.SetWhere(st.del);
      Replicator->RunQuery(st.del);
      break;
    case 'I':
      st.insert.Prepare();
      a.SetFields(st.insert, 'I', nullptr);
      Replicator->RunQuery(st.insert);
      break;
    case 'U':
      if (!st.hasUpdate) break;
      st.update.Prepare();
      a.SetFields(st.update, 'U', current);
      a.SetWhere(st.update);
      Replicator->RunQuery(st.update);
      break;
    default:
      break;
  }
}

// Reads the target row; an operation that does not fit it (an insert of a
// row that exists, an update or delete of one that does not) is mangled
// when the relation allows it, else refused as a record conflict. Leaves
// the select on the row that the operation works on.
void TReplTargetDatabase_IB::FindRow(TableApply& a, TConflictReport& report) {
  TReplLogRecord& record = a.record;
  const TReplFieldDefs& defs = record.FieldDefs;
  TIBSQL& sel = a.st.select;
  int mangling = 0;
  bool underNewKey = false;
  for (int round = 0; round < 3; ++round) {
    sel.Prepare();
    a.SetWhere(sel);
    Replicator->RunQuery(sel);
    const bool present = !sel.Eof();
    const char op = record.ReplType;
    if ((op == 'I' && !present) || ((op == 'U' || op == 'D') && present)) return;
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
      } else if (underNewKey || !record.KeyChanged()) {
        newOp = 'I';
        a.whereKey = &record.NewKey;
        mangling += 2;
      } else {
        a.whereKey = &record.NewKey;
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
    TandorError(message, ekConflict);
  }
}

// Compares the foreign and common fields (keys never) with the target row:
// a delete guarded by a field the target changed, and an update of a field
// that both sides changed, are conflicts; the field options say whether
// the target keeps its value, the field is reported, or the record is
// refused (a record conflict raises here).
void TReplTargetDatabase_IB::CompareFields(TableApply& a, TConflictReport& report) {
  TReplLogRecord& record = a.record;
  TReplFieldDefs& defs = record.FieldDefs;
  TIBSQL& sel = a.st.select;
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
        if (!n && !a.targetMode && !record.NoSourceRecord() && record.HasSourceField(i))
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
  const std::string recordConflicts = MarkedNames(defs, kMarkRecordConflict, SQLDialect());
  if (!recordConflicts.empty()) {
    Replicator->CloseQuery(sel, true);
    report.SetKind(kConflictRecordFields);
    TandorError(fmt::sprintf("Record conflict (#%d) in target table \"%s\", PK: %s:\r\n%s",
                             record.SeqId, defs.TargetName, KeyText(record, true), recordConflicts),
                ekConflict);
  }
}

}  // namespace tandor
