/*
 * Keeps one transaction handle and two registrations in step: the database knows this object, and
 * each statement registered here is told when the transaction ends or moves. Start, Commit and
 * Rollback open and close the handle; the retaining variants keep it and leave statements alone.
 * Moving carries the handle, statements and registration to the new object. The destructor and
 * move-assignment roll back an active handle.
 */
#include "IBTransaction.h"

#include <ibase.h>

#include <algorithm>
#include <utility>

#include "IBDatabase.h"
#include "IBSQL.h"
#include "ParamLines.h"

namespace tandor {

using namespace Firebird;

TIBTransaction::TIBTransaction(TIBDatabase* db, std::vector<std::string> params)
    : Params(std::move(params)) {
  SetDefaultDatabase(db);
}

TIBTransaction::~TIBTransaction() { Release(); }

TIBTransaction::TIBTransaction(TIBTransaction&& other) noexcept { TakeFrom(other); }

TIBTransaction& TIBTransaction::operator=(TIBTransaction&& other) noexcept {
  if (this != &other) {
    Release();
    TakeFrom(other);
  }
  return *this;
}

void TIBTransaction::Release() noexcept {
  // The loop runs over a copy, so a statement that unregisters itself during the call cannot
  // invalidate it.
  for (auto* s : std::vector<TIBSQL*>(statements_)) s->DetachTransaction();
  statements_.clear();
  if (handle_) {
    fb::Status st;
    handle_->rollback(&st);
    fb::Closed(handle_, st);
  }
  if (db_) db_->UnregisterTransaction(this);
  db_ = nullptr;
}

void TIBTransaction::TakeFrom(TIBTransaction& other) noexcept {
  Params = std::move(other.Params);
  handle_ = std::move(other.handle_);
  statements_ = std::move(other.statements_);
  // A moved-from vector is only valid, not empty; clearing it keeps the old object from detaching
  // statements that now belong here.
  other.statements_.clear();
  for (auto* s : statements_) s->TransactionMoved(this);
  // The database registration moves too: the old address is dropped and this one added.
  db_ = std::exchange(other.db_, nullptr);
  if (db_) {
    db_->UnregisterTransaction(&other);
    db_->RegisterTransaction(this);
  }
}

void TIBTransaction::SetDefaultDatabase(TIBDatabase* db) {
  if (db_ == db) return;
  // An open handle belongs to the current attachment, so the database may change only while
  // inactive; setting the same database is a no-op.
  if (handle_) throw EIBError("Cannot change the database of an active transaction");
  if (db_) db_->UnregisterTransaction(this);
  db_ = db;
  if (db_) db_->RegisterTransaction(this);
}

ITransaction* TIBTransaction::Handle() const {
  if (!handle_) throw EIBError("Transaction is not active");
  return handle_.get();
}

std::vector<unsigned char> TIBTransaction::BuildTpb() const {
  fb::Status st;
  fb::Owned<IXpbBuilder> tpb(fb::Util()->getXpbBuilder(&st, IXpbBuilder::TPB, nullptr, 0));
  st.Check();
  for (const auto& line : Params) {
    // Lines with an empty name are skipped; any unknown name throws before the transaction starts.
    // For {"read_committed", "rec_version", "nowait"} the buffer holds those three tags in that
    // order.
    auto [name, value] = SplitParamLine(line);
    if (name.empty()) continue;
    if (name == "write")
      tpb->insertTag(&st, isc_tpb_write);
    else if (name == "read")
      tpb->insertTag(&st, isc_tpb_read);
    else if (name == "read_committed")
      tpb->insertTag(&st, isc_tpb_read_committed);
    else if (name == "rec_version")
      tpb->insertTag(&st, isc_tpb_rec_version);
    else if (name == "no_rec_version")
      tpb->insertTag(&st, isc_tpb_no_rec_version);
    else if (name == "wait")
      tpb->insertTag(&st, isc_tpb_wait);
    else if (name == "nowait")
      tpb->insertTag(&st, isc_tpb_nowait);
    else if (name == "concurrency")
      tpb->insertTag(&st, isc_tpb_concurrency);
    else if (name == "consistency")
      tpb->insertTag(&st, isc_tpb_consistency);
    else if (name == "autocommit")
      tpb->insertTag(&st, isc_tpb_autocommit);
    else if (name == "no_auto_undo")
      tpb->insertTag(&st, isc_tpb_no_auto_undo);
    else if (name == "lock_timeout")
      tpb->insertInt(&st, isc_tpb_lock_timeout, std::atoi(value.c_str()));
    else
      throw EIBError("Unknown transaction parameter \"" + name + "\"");
    st.Check();
  }
  const unsigned char* buf = tpb->getBuffer(&st);
  const unsigned len = tpb->getBufferLength(&st);
  st.Check();
  return std::vector<unsigned char>(buf, buf + len);
}

namespace {
std::string ContextOf(const TIBDatabase* db) {
  return db ? "Database \"" + db->DatabaseName + "\"" : std::string();
}
}  // namespace

void TIBTransaction::StartTransaction() {
  if (handle_) throw EIBError("Transaction is already active");
  if (!db_) throw EIBError("Transaction has no database");
  const auto tpb = BuildTpb();
  fb::Status st;
  fb::Ref<ITransaction> t(
      db_->Attachment()->startTransaction(&st, static_cast<unsigned>(tpb.size()), tpb.data()));
  st.Check(ContextOf(db_));
  // The handle is stored only after the status check, so a failed start leaves the object
  // inactive.
  handle_ = std::move(t);
  db_->Trace(kTraceTransact, TTraceEvent::Start);
}

void TIBTransaction::Ended() {
  for (auto* s : std::vector<TIBSQL*>(statements_)) s->TransactionEnded();
}

void TIBTransaction::Commit() {
  ITransaction* t = Handle();
  if (db_) db_->Trace(kTraceTransact, TTraceEvent::Commit);
  // Statements are told before the commit is sent, so their cursors close while the handle is
  // still valid.
  Ended();
  fb::Status st;
  t->commit(&st);
  // A commit that failed leaves the transaction open for a rollback.
  fb::Closed(handle_, st, fb::OnFailure::Keep);
  st.Check(ContextOf(db_));
}

void TIBTransaction::CommitRetaining() {
  if (db_) db_->Trace(kTraceTransact, TTraceEvent::Commit);
  fb::Status st;
  // Retaining keeps the same transaction context, so statements are not told and their cursors
  // remain usable.
  Handle()->commitRetaining(&st);
  st.Check(ContextOf(db_));
}

void TIBTransaction::Rollback() {
  ITransaction* t = Handle();
  if (db_) db_->Trace(kTraceTransact, TTraceEvent::Rollback);
  Ended();
  fb::Status st;
  t->rollback(&st);
  // The transaction is gone either way; never keep a dead handle.
  fb::Closed(handle_, st);
  st.Check(ContextOf(db_));
}

void TIBTransaction::RollbackRetaining() {
  if (db_) db_->Trace(kTraceTransact, TTraceEvent::Rollback);
  fb::Status st;
  Handle()->rollbackRetaining(&st);
  st.Check(ContextOf(db_));
}

void TIBTransaction::EndOnClose() {
  if (!handle_) return;
  Ended();
  fb::Status st;
  // Errors of this rollback are not checked, since the attachment is closing anyway.
  handle_->rollback(&st);
  fb::Closed(handle_, st);
}

void TIBTransaction::ForgetHandle() {
  if (!handle_) return;
  Ended();
  // Drops the reference without contacting the server, which is gone.
  handle_.reset();
}

void TIBTransaction::RegisterStatement(TIBSQL* s) {
  // A statement is registered at most once.
  if (std::find(statements_.begin(), statements_.end(), s) == statements_.end())
    statements_.push_back(s);
}

void TIBTransaction::UnregisterStatement(TIBSQL* s) {
  statements_.erase(std::remove(statements_.begin(), statements_.end(), s), statements_.end());
}

}  // namespace tandor
