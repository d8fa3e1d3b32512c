// Capture triggers of replicated relations: names, field classes and their
// creation in the source database.
#include <fmt/printf.h>

#include "core/Tandor.h"
#include "deployment/ReplObjectText.h"
#include "deployment/TriggerText.h"

namespace tandor {

// Only reorders the arguments for TriggerNameText, so the same six values always give the same
// trigger name.
std::string TTandor::TriggerName(int schemaId, int groupId, const std::string& prefix,
                                 char operationLetter, const std::string& relationName,
                                 int relationId) {
  return TriggerNameText(prefix, operationLetter, relationName, schemaId, groupId, relationId);
}

char TTandor::FieldClassLetter(TIBDatabase* db, const std::string& relation,
                               const std::string& field) {
  TFieldTypeInfo info;
  // A field missing from the source table raises a conflict, which stops the whole trigger set
  // before any trigger is created or changed.
  if (!FieldTypeInfo(db, relation, field, info))
    TandorError(fmt::sprintf("Field not found \"%s\".\"%s\"", relation, field), ekConflict);
  return TypeClassLetter(info.TypeName, info.Scale, info.SubType);
}

// The steps run in this order. A relation without key fields is only logged and gets no triggers.
// The key text and field classes are then checked and filled in, and every name is checked before
// any DDL, so a name that is too long leaves no partial set behind. After that the three triggers
// are created or refreshed one by one, and rights are granted to all three at the end.
void TTandor::CreateCaptureTriggerSet(TIBDatabase* db, TTriggerInput& in, bool history) {
  if (in.KeyFields.empty()) {
    LogError(fmt::sprintf("No primary key for \"%s\"", in.RelationName));
    return;
  }
  CheckKeyText(db, in);
  for (auto& f : in.Fields) f.Letter = FieldClassLetter(db, in.RelationName, f.Name);
  // Rebuilt from the key fields each time, so FloatKeys has exactly one entry per key field, in
  // the same order.
  in.FloatKeys.clear();
  for (const auto& k : in.KeyFields) {
    TFieldTypeInfo info;
    if (!FieldTypeInfo(db, in.RelationName, k, info))
      TandorError(fmt::sprintf("Field not found \"%s\".\"%s\"", in.RelationName, k), ekConflict);
    in.FloatKeys.push_back(info.TypeName == "DOUBLE" || info.TypeName == "FLOAT");
  }
  CheckTriggerNames(in.Prefix, in.RelationName, in.SchemaId, in.GroupId, in.RelationId);
  std::string names[3];
  const char ops[3] = {'I', 'U', 'D'};
  for (int i = 0; i < 3; ++i)
    names[i] =
        TriggerName(in.SchemaId, in.GroupId, in.Prefix, ops[i], in.RelationName, in.RelationId);
  for (int i = 0; i < 3; ++i) {
    const std::string text =
        history ? HistoryTriggerText(in, ops[i]) : ReplicationTriggerText(in, ops[i]);
    // An existing trigger is compared and rewritten only when the engine's refresh switch is on;
    // otherwise the name goes to CreateObject.
    if (refreshCaptureTriggers_ && ObjectExists(db, okTrigger, names[i]))
      RefreshCaptureTrigger(db, names[i], in.RelationName, text);
    else
      CreateObject(db, okTrigger, text, names[i]);
  }
  // The application's users get no rights on the replication objects: the
  // triggers hold them.
  GrantToTrigger(db, in.Prefix, {names[0], names[1], names[2]},
                 {"SELECT ON {CONFIG}",
                  history ? "SELECT, INSERT ON {HISTORY}" : "SELECT, INSERT, DELETE ON {LOG}",
                  "SELECT, DELETE ON {MAN}", "INSERT ON {FIELD}", "USAGE ON GENERATOR {GEN_SEQID}",
                  "EXECUTE ON FUNCTION {STRING_TO_BLOB}", "EXECUTE ON FUNCTION {INTEGER_TO_BLOB}",
                  "EXECUTE ON FUNCTION {DOUBLE_TO_BLOB}", "EXECUTE ON FUNCTION {TIMESTAMP_TO_BLOB}",
                  "EXECUTE ON FUNCTION {CMP_BLOBS}", "EXECUTE ON FUNCTION {DOUBLE_TO_KEY}"});
}

// A trigger of an older version (one that passes strings through an
// external function, say) is replaced in one statement, so that no change
// goes uncaptured in between. The server keeps a trigger's text from "AS".
void TTandor::RefreshCaptureTrigger(TIBDatabase* db, const std::string& name,
                                    const std::string& relationName, const std::string& text) {
  const Variant stored = QueryValue(
      db, fmt::sprintf("SELECT RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME='%s'",
                       QuoteSQLString(NormalizeIdent(db->SQLDialect, name))));
  // The stored source starts at AS, so the comparison uses the text from the line after the
  // header: for "AFTER INSERT POSITION 0\nAS BEGIN ... END" the body is "AS BEGIN ... END". An
  // identical body leaves the trigger untouched and unlogged.
  const size_t as = text.find("\nAS");
  const std::string body = as == std::string::npos ? text : text.substr(as + 1);
  if (!stored.IsEmpty() && stored.AsString() == body) return;
  ExecStatement(db, "CREATE OR ALTER TRIGGER " + QuoteIdent(db->SQLDialect, name) + " " + text);
  LogInfo(
      fmt::sprintf("Capture trigger \"%s\" of relation \"%s\" regenerated", name, relationName));
}

// Takes the input by value, so the field letters and float-key flags filled in by
// CreateCaptureTriggerSet never reach the caller's copy.
void TTandor::CreateReplicationTriggers(TIBDatabase* db, TTriggerInput in) {
  CreateCaptureTriggerSet(db, in, false);
}

void TTandor::CreateHistoryTriggers(TIBDatabase* db, TTriggerInput in) {
  CreateCaptureTriggerSet(db, in, true);
}

}  // namespace tandor
