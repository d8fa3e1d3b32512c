#pragma once
// A transaction on one database, described by parameter lines ("write",
// "read", "read_committed", "rec_version", "no_rec_version", "wait",
// "nowait", "concurrency", "consistency", "lock_timeout=N"). Statements that
// run in it are told when it ends, so no cursor outlives its transaction.
#include <string>
#include <vector>

#include "FbClient.h"

namespace tandor {

class TIBDatabase;
class TIBSQL;

// Owns its transaction handle (rolled back when it is destroyed active).
// Move-only: its statements and its database follow it to the new object;
// a moved-to transaction first ends its own as the destructor would.
class TIBTransaction {
 public:
  TIBTransaction() = default;
  explicit TIBTransaction(TIBDatabase* db, std::vector<std::string> params = {});
  ~TIBTransaction();
  TIBTransaction(TIBTransaction&& other) noexcept;
  TIBTransaction& operator=(TIBTransaction&& other) noexcept;
  TIBTransaction(const TIBTransaction&) = delete;
  TIBTransaction& operator=(const TIBTransaction&) = delete;

  std::vector<std::string> Params;

  TIBDatabase* DefaultDatabase() const { return db_; }
  void SetDefaultDatabase(TIBDatabase* db);

  bool InTransaction() const { return handle_ != nullptr; }
  void StartTransaction();
  void Commit();
  void CommitRetaining();
  void Rollback();
  void RollbackRetaining();

  // REQUIRES: InTransaction().
  Firebird::ITransaction* Handle() const;

  // Called by the database: roll back before the attachment closes.
  void EndOnClose();
  // Called by the database when the attachment is dropped without a server.
  void ForgetHandle();
  void DetachDatabase() { db_ = nullptr; }

  void RegisterStatement(TIBSQL* s);
  void UnregisterStatement(TIBSQL* s);

 private:
  std::vector<unsigned char> BuildTpb() const;
  void Ended();
  void Release() noexcept;
  void TakeFrom(TIBTransaction& other) noexcept;

  TIBDatabase* db_ = nullptr;
  fb::Ref<Firebird::ITransaction> handle_;
  std::vector<TIBSQL*> statements_;
};

}  // namespace tandor
