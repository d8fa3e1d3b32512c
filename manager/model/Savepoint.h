#pragma once
// A savepoint in a running transaction: everything done after it is undone
// when the object goes away without Release (a refused save, a failing
// copy), while earlier work of the transaction stays pending.
#include <string>

namespace tandor {
class TIBDatabase;
class TIBTransaction;
}  // namespace tandor

namespace tandor::manager {

class TSavepoint {
 public:
  TSavepoint(TIBDatabase& db, TIBTransaction& tr, std::string name = "TANDOR_EDIT");
  ~TSavepoint();
  TSavepoint(const TSavepoint&) = delete;
  TSavepoint& operator=(const TSavepoint&) = delete;
  void Release();

 private:
  void Run(const std::string& sql);
  TIBDatabase& db_;
  TIBTransaction& tr_;
  std::string name_;
  bool done_ = false;
};

}  // namespace tandor::manager
