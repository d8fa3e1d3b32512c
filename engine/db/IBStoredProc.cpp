/*
 * Runs a stored procedure through one owned query. Prepare reads the procedure's parameter list
 * from RDB$PROCEDURE_PARAMETERS in the query's transaction and builds an EXECUTE PROCEDURE
 * statement with one named placeholder per input parameter. ParamByName and ExecProc prepare on
 * first use, so callers may set inputs and execute without calling Prepare themselves.
 */
#include "IBStoredProc.h"

#include "IBDatabase.h"
#include "text/Trim.h"

namespace tandor {

namespace {
// In dialect 3 the trimmed name is double-quoted with inner quotes doubled, so case and special
// characters survive; older dialects get the bare name.
std::string Quote(int dialect, const std::string& name) {
  const std::string n = text::TrimRight(name);
  if (dialect < 3) return n;
  std::string q = "\"";
  for (char c : n) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}
}  // namespace

void TIBStoredProc::SetStoredProcName(std::string name) {
  // Setting the same name keeps the prepared statement; any other name drops it with its SQL and
  // parameter list, so the next Prepare rereads the metadata.
  if (name == name_) return;
  name_ = std::move(name);
  query_.Unprepare();
  query_.SetSQL("");
  params_.clear();
}

void TIBStoredProc::Prepare() {
  if (query_.Prepared()) return;
  TIBDatabase* db = query_.Database();
  if (!db) throw EIBError("Stored procedure \"" + name_ + "\" has no database");
  params_.clear();
  {
    TIBSQL meta(db, query_.Transaction());
    meta.SetSQL(
        "SELECT RDB$PARAMETER_NAME, RDB$PARAMETER_TYPE FROM RDB$PROCEDURE_PARAMETERS "
        "WHERE RDB$PROCEDURE_NAME=:NAME ORDER BY RDB$PARAMETER_TYPE, RDB$PARAMETER_NUMBER");
    meta.ParamByName("NAME").SetString(name_);
    meta.ExecQuery();
    while (!meta.Eof()) {
      const std::string pn = text::TrimRight(meta.Fields(0).AsString());
      // Parameter type 0 is an input and every other value is an output; ordering by type puts all
      // inputs before the outputs.
      params_.push_back(
          {pn, meta.Fields(1).AsInteger() == 0 ? TParamType::ptInput : TParamType::ptOutput});
      meta.Next();
    }
  }
  int dialect = db->SQLDialect;
  std::string sql = "EXECUTE PROCEDURE " + Quote(dialect, name_);
  std::string args;
  for (const auto& p : params_) {
    if (p.ParamType != TParamType::ptInput) continue;
    // Placeholders are written quoted, so the named-parameter parser keeps the catalogue's exact
    // spelling instead of upper-casing it.
    args += (args.empty() ? "" : ", ") + std::string(":\"") + p.Name + "\"";
  }
  if (!args.empty()) sql += " (" + args + ")";
  query_.SetSQL(sql);
  query_.Prepare();
}

TIBParam& TIBStoredProc::ParamByName(const std::string& name) {
  Prepare();
  return query_.ParamByName(name);
}

void TIBStoredProc::ExecProc() {
  Prepare();
  query_.ExecQuery();
}

Variant TIBStoredProc::ParamValue(const TProcParam& p) const {
  // The const_cast lets a const reader use the query's lookups.
  auto& q = const_cast<TIBSQL&>(query_);
  if (p.ParamType == TParamType::ptInput) {
    // An input with no matching parameter gives an Unassigned value; a missing output field or a
    // closed query gives NULL.
    if (TIBParam* ip = q.FindParam(p.Name)) return ip->Value();
    return Variant();
  }
  const int i = q.FieldIndex(p.Name);
  if (i < 0 || !q.Open()) return Variant::MakeNull();
  return q.Fields(static_cast<size_t>(i)).AsVariant();
}

}  // namespace tandor
