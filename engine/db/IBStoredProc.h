#pragma once
// An executable stored procedure called by name. Its parameters are read
// from the system tables when it is prepared; input parameters are set by
// name, output parameters are read as fields after ExecProc.
#include <string>
#include <vector>

#include "IBSQL.h"

namespace tandor {

enum class TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

struct TProcParam {
  std::string Name;
  TParamType ParamType = TParamType::ptUnknown;
};

class TIBStoredProc {
 public:
  TIBStoredProc(TIBDatabase* db = nullptr, TIBTransaction* tr = nullptr) : query_(db, tr) {}
  TIBStoredProc(TIBStoredProc&&) noexcept = default;
  TIBStoredProc& operator=(TIBStoredProc&&) noexcept = default;
  TIBStoredProc(const TIBStoredProc&) = delete;
  TIBStoredProc& operator=(const TIBStoredProc&) = delete;

  const std::string& StoredProcName() const { return name_; }
  void SetStoredProcName(std::string name);

  void Prepare();
  bool Prepared() const { return query_.Prepared(); }
  void ExecProc();

  const std::vector<TProcParam>& ParamList() const { return params_; }
  TIBParam& ParamByName(const std::string& name);
  // Output parameter values after ExecProc.
  TIBField FieldByName(const std::string& name) const { return query_.FieldByName(name); }
  // Current value of a parameter of either direction (for error logs).
  Variant ParamValue(const TProcParam& p) const;
  const std::string& SQL() const { return query_.SQL(); }
  TIBSQL& Query() { return query_; }

 private:
  std::string name_;
  std::vector<TProcParam> params_;
  TIBSQL query_;
};

}  // namespace tandor
