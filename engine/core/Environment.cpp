// Built-in variables, variable lookup, macro expansion and the ENVIRONMENT
// tables of the configuration and the replicated databases.
#include "text/Environment.h"

#include <fmt/format.h>

#include "core/EngineText.h"
#include "core/Tandor.h"
#include "core/TransactionScope.h"
#include "text/Macros.h"
#include "text/NameValueLines.h"
#include "text/Variables.h"

namespace tandor {

void TTandor::ResetBuiltins(const TStrings& names, bool clear, const TStrings& values) {
  // Names and values pair up by position; ["DBID"] with ["7"] sets DBID to 7, and a length
  // mismatch is an ekError.
  if (names.size() != values.size())
    TandorError(fmt::format("ResetBuiltins: {} names but {} values", names.size(), values.size()),
                ekError);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 0; i < names.size(); ++i) pairs.emplace_back(names[i], values[i]);
  // The version and program directory are passed on every reset, so _VER_ and _DIR_ exist even
  // after clear.
  text::ResetBuiltinVariables(builtinVariables_, clear, pairs, kTandorVersion,
                              text::ProgramDirectory());
}

// A missing _VER_ means no reset has run yet; one empty reset fills in the fixed built-ins first.
std::string TTandor::GetVariable(const std::string& name, const std::string& def,
                                 const std::string& prefix, TIBDatabase* db) {
  // _VER_ and _DIR_ are always there, also before the first reset.
  if (!text::FindValue(builtinVariables_, "_VER_")) ResetBuiltins({}, false, {});
  text::VariableSources sources;
  sources.builtins = &builtinVariables_;
  sources.environment = &Environment();
  // A database's own ENVIRONMENT table is consulted only when db is given; the configuration table
  // source is always added.
  if (db) {
    sources.databaseTable = [&](std::string_view n) {
      return ReadEnvValue(db, prefix, "", std::string(n));
    };
  }
  sources.configTable = [&](std::string_view n) {
    return ReadEnvValue(ConfigDatabase(), ConfigDatabasePrefix, "", std::string(n));
  };
  return text::LookupVariable(name, def, sources);
}

std::function<std::string(std::string_view)> TTandor::VariableLookup(TIBDatabase* db,
                                                                     const std::string& prefix) {
  // The lambda copies prefix but keeps this and db as pointers, so it must not be used after the
  // engine or that database is gone.
  return [this, db, prefix](std::string_view name) {
    return GetVariable(std::string(name), "", prefix, db);
  };
}

std::string TTandor::Expand(const std::string& text, TIBDatabase* db, const std::string& prefix) {
  return TextCall([&] { return text::ExpandMacros(text, VariableLookup(db, prefix)); });
}

// Collects NAME and VAL rows of prefix+ENVIRONMENT as name=value lines, running the query in the
// transaction ChooseTransaction picks for db.
TStrings TTandor::ListEnvironment(TIBDatabase* db, const std::string& prefix, bool includeSystem) {
  if (!db) TandorError("ListEnvironment: no database given", ekError);
  TIBTransaction* tr = ChooseTransaction(db, nullptr);
  TIBSQL q(db, tr);
  q.SetSQL(
      text::ListEnvironmentSql(QuoteIdent(db->SQLDialect, prefix + "ENVIRONMENT"), includeSystem));
  TStrings lines;
  InTransaction(*this, *tr, [&] {
    RunQuery(q);
    while (!q.Eof()) {
      text::SetValue(lines, q.FieldByName("NAME").AsString(), q.FieldByName("VAL").AsString());
      NextQuery(q);
    }
    CloseQuery(q, true);
  });
  return lines;
}

void TTandor::ReplaceEnvironment(TIBDatabase* db, const std::string& prefix,
                                 const TStrings& lines) {
  if (!db) TandorError("ReplaceEnvironment: no database given", ekError);
  // Every line is checked before anything is deleted.
  const auto entries = TextCall([&] { return text::EnvironmentEntriesToWrite(lines); });
  TIBTransaction* tr = ChooseTransaction(db, nullptr);
  // The DELETE and all the writes run inside one InTransaction on the same transaction.
  InTransaction(*this, *tr, [&] {
    ExecStatement(
        db, text::ReplaceEnvironmentDeleteSql(QuoteIdent(db->SQLDialect, prefix + "ENVIRONMENT")),
        tr);
    for (const auto& e : entries) WriteEnvValue(db, prefix, e.value, e.name, tr);
  });
}

}  // namespace tandor
