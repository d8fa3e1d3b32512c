// Existence tests, creation and dropping of database objects, and the probe
// for the longest VARCHAR a server accepts. Names placed into system-table
// queries have their single quotes doubled.
#include <fmt/printf.h>

#include "core/Tandor.h"
#include "text/Trim.h"

namespace tandor {

namespace {

// Two spellings of one object kind: ddl goes into CREATE, DECLARE and DROP statements, and system
// names the system table RDB$<system>S and its column RDB$<system>_NAME.
struct KindWords {
  const char* ddl;
  const char* system;
};

// Indexed by TObjectKind value: e.g. okDomain (6) gives the DDL word DOMAIN and the table
// RDB$FIELDS with the column RDB$FIELD_NAME. Kinds outside 0..6 go to TandorError before the array
// is read.
KindWords WordsOf(int kind) {
  static const KindWords words[] = {
      {"TABLE", "RELATION"},      {"PROCEDURE", "PROCEDURE"},
      {"TRIGGER", "TRIGGER"},     {"EXTERNAL FUNCTION", "FUNCTION"},
      {"GENERATOR", "GENERATOR"}, {"ROLE", "ROLE"},
      {"DOMAIN", "FIELD"},
  };
  if (kind < 0 || kind > 6) TandorError("Unknown object kind " + std::to_string(kind), ekError);
  return words[kind];
}

std::string TrimmedText(const Variant& v) { return text::TrimRight(v.AsString()); }

}  // namespace

// Counts the matching system-table rows, e.g. RDB$RELATIONS.RDB$RELATION_NAME for okTable. The
// name is normalized for the dialect before its quotes are doubled, so it is compared in its
// stored form.
bool TTandor::ObjectExists(TIBDatabase* db, int kind, const std::string& name) {
  const KindWords w = WordsOf(kind);
  const std::string sql =
      fmt::sprintf("SELECT COUNT(*) FROM RDB$%sS WHERE RDB$%s_NAME='%s'", w.system, w.system,
                   QuoteSQLString(NormalizeIdent(db->SQLDialect, name)));
  return QueryValue(db, sql).AsInt64() > 0;
}

// Returns false and runs nothing when the object already exists, so an existing object keeps its
// old definition. External functions are declared rather than created. E.g. okDomain with body "AS
// VARCHAR(100)" runs CREATE DOMAIN <quoted name> AS VARCHAR(100).
bool TTandor::CreateObject(TIBDatabase* db, int kind, const std::string& body,
                           const std::string& name) {
  if (ObjectExists(db, kind, name)) return false;
  const KindWords w = WordsOf(kind);
  VerboseLog(fmt::sprintf("Creating %s \"%s\"", w.ddl, name));
  ExecStatement(db, std::string(kind == okExternalFunction ? "DECLARE" : "CREATE") + " " + w.ddl +
                        " " + QuoteIdent(db->SQLDialect, name) + " " + body);
  return true;
}

// Does nothing when the object is missing or HasDependencies finds a dependent; the second case is
// only logged, so the caller cannot tell it from a drop. With reconnect, the connection is closed
// and reopened after the existence check, before the dependency query and the DROP.
void TTandor::DropObject(TIBDatabase* db, int kind, bool reconnect, const std::string& name) {
  if (!ObjectExists(db, kind, name)) return;
  const KindWords w = WordsOf(kind);
  VerboseLog(fmt::sprintf("Dropping %s \"%s\"", w.ddl, name));
  if (reconnect) {
    db->Close();
    db->Open();
  }
  if (HasDependencies(db, name)) {
    VerboseLog(fmt::sprintf("An object is depending on \"%s\"", name));
    return;
  }
  ExecStatement(db, fmt::sprintf("DROP %s %s;", w.ddl, QuoteIdent(db->SQLDialect, name)));
}

// Counts the RDB$DEPENDENCIES rows on the name. It leaves out dependents of type 2 on type 0 whose
// names match TG_, one character, _, the name, _ and anything; '@' escapes the underscores that
// must match literally.
bool TTandor::HasDependencies(TIBDatabase* db, const std::string& name) {
  const std::string n = QuoteSQLString(NormalizeIdent(db->SQLDialect, name));
  const std::string sql = fmt::sprintf(
      "SELECT COUNT(*) FROM RDB$DEPENDENCIES WHERE RDB$DEPENDED_ON_NAME='%s' AND NOT "
      "(RDB$DEPENDENT_NAME LIKE 'TG@__@_%s@_%%' ESCAPE '@' AND RDB$DEPENDENT_TYPE=2 AND "
      "RDB$DEPENDED_ON_TYPE=0)",
      n, n);
  return QueryValue(db, sql).AsInt64() > 0;
}

bool TTandor::FieldExists(TIBDatabase* db, const std::string& relation, const std::string& field) {
  const std::string sql = fmt::sprintf(
      "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='%s' AND "
      "RDB$FIELD_NAME='%s'",
      QuoteSQLString(NormalizeIdent(db->SQLDialect, relation)),
      QuoteSQLString(NormalizeIdent(db->SQLDialect, field)));
  return QueryValue(db, sql).AsInt64() > 0;
}

// Unlike the other lookups, the name is only quote-doubled, not normalized, so it must be passed
// in its stored form.
bool TTandor::IndexExists(TIBDatabase* db, const std::string& name) {
  const std::string sql = fmt::sprintf("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME='%s'",
                                       QuoteSQLString(name));
  return QueryValue(db, sql).AsInt64() > 0;
}

// Adds step to the generator and returns its new value; a step of 0 reads it unchanged. Gives 0
// when the generator is missing or the query returns an empty value.
int64_t TTandor::GeneratorValue(TIBDatabase* db, const std::string& name, int step) {
  if (!ObjectExists(db, okGenerator, name)) return 0;
  const std::string sql = fmt::sprintf(
      "SELECT CAST(GEN_ID(%s,%d) AS INTEGER) FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME='%s'",
      QuoteIdent(db->SQLDialect, name), step, QuoteSQLString(NormalizeIdent(db->SQLDialect, name)));
  const Variant v = QueryValue(db, sql);
  return v.IsEmpty() ? 0 : v.AsInt64();
}

// Joins the field to its domain in RDB$FIELDS and to the type name in RDB$TYPES. Returns false
// when no row matches and leaves info untouched.
bool TTandor::FieldTypeInfo(TIBDatabase* db, const std::string& relation, const std::string& field,
                            TFieldTypeInfo& info) {
  const std::string sql = fmt::sprintf(
      "SELECT T.RDB$TYPE_NAME,F.RDB$FIELD_LENGTH,F.RDB$FIELD_SUB_TYPE,F.RDB$FIELD_SCALE FROM "
      "RDB$RELATION_FIELDS RF INNER JOIN RDB$FIELDS F INNER JOIN RDB$TYPES T ON "
      "F.RDB$FIELD_TYPE=T.RDB$TYPE AND T.RDB$FIELD_NAME='RDB$FIELD_TYPE' ON "
      "RF.RDB$FIELD_SOURCE=F.RDB$FIELD_NAME WHERE RF.RDB$RELATION_NAME='%s' AND "
      "RF.RDB$FIELD_NAME='%s'",
      QuoteSQLString(NormalizeIdent(db->SQLDialect, relation)),
      QuoteSQLString(NormalizeIdent(db->SQLDialect, field)));
  const Variant v = QueryValue(db, sql);
  if (v.IsNull()) return false;
  const auto& row = v.AsArray();
  // The type name is trimmed on both sides. Empty columns get the defaults 0 length, -1 subtype
  // and 0 scale.
  info.TypeName = TrimmedText(row[0]);
  while (!info.TypeName.empty() && info.TypeName.front() == ' ') info.TypeName.erase(0, 1);
  info.Length = row[1].IsEmpty() ? 0 : row[1].AsInteger();
  info.SubType = row[2].IsEmpty() ? -1 : row[2].AsInteger();
  info.Scale = row[3].IsEmpty() ? 0 : row[3].AsInteger();
  return true;
}

int TTandor::FieldLength(TIBDatabase* db, const std::string& relation, const std::string& field) {
  TFieldTypeInfo info;
  // The -1 tells a missing field apart from a length of 0.
  return FieldTypeInfo(db, relation, field, info) ? info.Length : -1;
}

// Probes by creating and dropping the domain prefix+TEST_VARCHAR; a leftover of that domain is
// dropped first.
int TTandor::MaxVarcharLength(TIBDatabase* db, const std::string& prefix, int min, int max) {
  VerboseLog(fmt::sprintf("Checking max.VARCHAR length [%d..%d]", min, max));
  const std::string domain = prefix + "TEST_VARCHAR";
  DropObject(db, okDomain, false, domain);

  auto probe = [&](int length) {
    // Expected refusals are not logged as failed SQL, and the flag is restored on every path.
    const bool saved = LogErrSQLCmds;
    LogErrSQLCmds = false;
    try {
      CreateObject(db, okDomain, fmt::sprintf("AS VARCHAR(%d)", length), domain);
      LogErrSQLCmds = saved;
    } catch (const EIBError& e) {
      LogErrSQLCmds = saved;
      // DDL reports "unsuccessful metadata update" first, the SQL error after it.
      if (e.HasCode(335544569)) return false;
      throw;
    } catch (...) {
      LogErrSQLCmds = saved;
      throw;
    }
    DropObject(db, okDomain, false, domain);
    return true;
  };

  // Starts at max. After a success, lo=candidate+1 is probed at once, and its refusal ends the
  // search. A refusal lowers hi, or raises an error when lo has reached the candidate. 32765, then
  // 10000, are tried while the window holds them. E.g. [1..40000] on a server accepting 32765:
  // 40000 fails, 32765 succeeds, 32766 fails, giving 32765.
  int lo = min, hi = max, candidate = max;
  for (;;) {
    if (probe(candidate)) {
      if (candidate >= hi) break;
      lo = candidate + 1;
      if (!probe(lo)) break;
      candidate = lo;  // lo works: it becomes the best known length
      if (candidate >= hi) break;
    } else {
      if (lo >= candidate)
        TandorError("Supported length does not fit in required range", ekConflict);
      hi = candidate - 1;
    }
    if (lo <= 32764 && hi >= 32766)
      candidate = 32765;
    else if (lo <= 9999 && hi >= 10001)
      candidate = 10000;
    else
      candidate = (lo + hi) / 2;
    if (candidate < lo) candidate = lo;
  }
  VerboseLog(fmt::sprintf("Supported length: %d", candidate));
  return candidate;
}

}  // namespace tandor
