/*
 * Holds one attachment and the transactions registered on it. Open turns the parameter lines into
 * a DPB, attaches through the dispatcher, reads the database's dialect and traces the connect.
 * CreateDatabase does the same with the creation tags added. Close ends every registered
 * transaction before detaching, while ForceClose only makes them forget their handles.
 * PingOrForceClose guards the ping with a helper thread that aborts the call once PingTimeoutMs
 * has passed.
 */
#include "IBDatabase.h"

#include <ibase.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "IBTransaction.h"
#include "ParamLines.h"

namespace tandor {

using namespace Firebird;

TIBDatabase::TIBDatabase() = default;

// Close can throw from a transaction's end or from the detach, and ForceClose then drops whatever
// is still held. Every transaction is told afterwards, so none keeps this object's address.
TIBDatabase::~TIBDatabase() {
  try {
    Close();
  } catch (...) {
    ForceClose();
  }
  for (auto* t : transactions_) t->DetachDatabase();
}

IAttachment* TIBDatabase::Attachment() const {
  if (!attachment_) throw EIBError("Database \"" + DatabaseName + "\" is not connected");
  return attachment_.get();
}

std::string TIBDatabase::ParamValue(const std::string& name) const {
  return ParamLineValue(Params, name);
}

void TIBDatabase::SetParamValue(const std::string& name, const std::string& value) {
  SetParamLineValue(Params, name, value);
}

// Each known line name maps to one DPB tag; an empty name is skipped and any other name throws.
// Numeric values go through atoi, so a non-numeric one sends 0. For creation, SQLDialect is always
// added after the lines' tags, the page size only when positive, and the character set only when
// not empty. The buffer belongs to the builder, which is disposed on return, so it is copied out
// first.
std::vector<unsigned char> TIBDatabase::BuildDpb(bool forCreate, int pageSize,
                                                 const std::string& charSet) const {
  fb::Status st;
  fb::Owned<IXpbBuilder> dpb(fb::Util()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0));
  st.Check();
  // Paths and names are bytes, UTF-8 on this system: without this tag the
  // client converts them from the process locale's character set and
  // refuses a non-ASCII path as an invalid connection string.
  dpb->insertTag(&st, isc_dpb_utf8_filename);
  st.Check();
  for (const auto& line : Params) {
    auto [name, value] = SplitParamLine(line);
    if (name.empty()) continue;
    if (name == "user_name" || name == "user")
      dpb->insertString(&st, isc_dpb_user_name, value.c_str());
    else if (name == "password")
      dpb->insertString(&st, isc_dpb_password, value.c_str());
    else if (name == "lc_ctype")
      dpb->insertString(&st, isc_dpb_lc_ctype, value.c_str());
    else if (name == "sql_role_name")
      dpb->insertString(&st, isc_dpb_sql_role_name, value.c_str());
    else if (name == "sql_dialect")
      dpb->insertInt(&st, isc_dpb_sql_dialect, std::atoi(value.c_str()));
    else if (name == "page_size")
      dpb->insertInt(&st, isc_dpb_page_size, std::atoi(value.c_str()));
    else if (name == "set_db_charset")
      dpb->insertString(&st, isc_dpb_set_db_charset, value.c_str());
    else if (name == "no_garbage_collect")
      dpb->insertTag(&st, isc_dpb_no_garbage_collect);
    else if (name == "num_buffers")
      dpb->insertInt(&st, isc_dpb_num_buffers, std::atoi(value.c_str()));
    else
      throw EIBError("Unknown connection parameter \"" + name + "\" for database \"" +
                     DatabaseName + "\"");
    st.Check();
  }
  if (forCreate) {
    dpb->insertInt(&st, isc_dpb_sql_dialect, SQLDialect);
    if (pageSize > 0) dpb->insertInt(&st, isc_dpb_page_size, pageSize);
    if (!charSet.empty()) dpb->insertString(&st, isc_dpb_set_db_charset, charSet.c_str());
    st.Check();
  }
  const unsigned char* buf = dpb->getBuffer(&st);
  const unsigned len = dpb->getBufferLength(&st);
  st.Check();
  return std::vector<unsigned char>(buf, buf + len);
}

void TIBDatabase::Trace(int flags, TTraceEvent event, const TIBSQL* statement,
                        const std::string& text) const {
  // Nothing happens unless a matching flag is set and a handler exists.
  if ((TraceFlags & flags) == 0 || !OnTrace) return;
  try {
    OnTrace(*this, event, statement, text);
  } catch (...) {
    // Tracing is an observer: it never changes what the connection does.
  }
}

void TIBDatabase::Open() {
  // Opening an open connection does nothing. The handle is stored only after the attach succeeded,
  // so a failure leaves the connection closed.
  if (attachment_) return;
  if (DatabaseName.empty()) throw EIBError("Database name is missing");
  const auto dpb = BuildDpb(false, 0, {});
  fb::Status st;
  fb::Ref<IProvider> prov(fb::Master()->getDispatcher());
  fb::Ref<IAttachment> att(prov->attachDatabase(&st, DatabaseName.c_str(),
                                                static_cast<unsigned>(dpb.size()), dpb.data()));
  st.Check();
  attachment_ = std::move(att);
  ReadDialect();
  Trace(kTraceConnect, TTraceEvent::Connect);
}

void TIBDatabase::CreateDatabase(int pageSize, const std::string& defaultCharSet) {
  // Unlike Open, an existing attachment is an error here, and no Connect event is traced.
  if (attachment_) throw EIBError("Database \"" + DatabaseName + "\" is already connected");
  const auto dpb = BuildDpb(true, pageSize, defaultCharSet);
  fb::Status st;
  fb::Ref<IProvider> prov(fb::Master()->getDispatcher());
  fb::Ref<IAttachment> att(prov->createDatabase(&st, DatabaseName.c_str(),
                                                static_cast<unsigned>(dpb.size()), dpb.data()));
  st.Check();
  attachment_ = std::move(att);
  ReadDialect();
}

// The reply holds the item tag, a two-byte little-endian length and then the value, so a dialect
// of 3 reads back as length 2 and value 3. A failed call or an unexpected first tag leaves dialect
// 1.
void TIBDatabase::ReadDialect() {
  const unsigned char items[] = {isc_info_db_sql_dialect, isc_info_end};
  unsigned char buf[64] = {0};
  fb::Status st;
  attachment_->getInfo(&st, sizeof items, items, sizeof buf, buf);
  dbDialect_ = 1;
  if (st.Failed()) return;
  if (buf[0] == isc_info_db_sql_dialect) {
    const int len = isc_vax_integer(reinterpret_cast<const char*>(buf + 1), 2);
    dbDialect_ = isc_vax_integer(reinterpret_cast<const char*>(buf + 3), static_cast<short>(len));
  }
}

void TIBDatabase::Close() {
  if (!attachment_) return;
  // The event is traced while the handle still exists. The transactions are walked through a copy,
  // so one that unregisters itself while ending does not disturb the loop.
  Trace(kTraceConnect, TTraceEvent::Disconnect);
  for (auto* t : std::vector<TIBTransaction*>(transactions_)) t->EndOnClose();
  fb::Status st;
  attachment_->detach(&st);
  // A dead connection cannot be detached; it is dropped anyway.
  fb::Closed(attachment_, st);
  st.Check("Closing database \"" + DatabaseName + "\"");
}

void TIBDatabase::ForceClose() {
  // Transactions drop their handles even when there is no attachment, and a failed detach is not
  // reported.
  for (auto* t : std::vector<TIBTransaction*>(transactions_)) t->ForgetHandle();
  if (!attachment_) return;
  fb::Status st;
  attachment_->detach(&st);
  fb::Closed(attachment_, st);
}

namespace {

// Aborts a call on an attachment that has not returned when the time is up:
// the abort closes the attachment's socket, so the waiting call returns with
// a network error.
class CallDeadline {
 public:
  // The thread waits for the destructor's signal or for the timeout, which is at least 1 ms. The
  // predicate covers a signal sent before the wait starts and spurious wakeups. Only on timeout
  // does it abort the attachment's current operation.
  CallDeadline(IAttachment* att, int timeoutMs)
      : thread_([this, att, timeoutMs] {
          std::unique_lock<std::mutex> lock(m_);
          if (cv_.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 1)),
                           [this] { return done_; }))
            return;
          fb::Status st;
          att->cancelOperation(&st, fb_cancel_abort);
        }) {}
  // done_ is set under the lock and the thread is joined, so no abort can be issued after the
  // guarded scope has ended.
  ~CallDeadline() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: starts after the members it uses
};

}  // namespace

bool TIBDatabase::PingOrForceClose() {
  if (!attachment_) return false;
  fb::Status st;
  {
    // The scope ends, and the helper thread is joined, before the status is looked at.
    const CallDeadline deadline(attachment_.get(), PingTimeoutMs);
    attachment_->ping(&st);
  }
  if (st.Failed()) {
    ForceClose();
    return false;
  }
  return true;
}

void TIBDatabase::DropDatabase() {
  // Transactions are ended first; if there is no attachment, Attachment() then throws.
  for (auto* t : std::vector<TIBTransaction*>(transactions_)) t->EndOnClose();
  fb::Status st;
  Attachment()->dropDatabase(&st);
  // A database that could not be dropped stays attached.
  fb::Closed(attachment_, st, fb::OnFailure::Keep);
  st.Check("Dropping database \"" + DatabaseName + "\"");
}

void TIBDatabase::RegisterTransaction(TIBTransaction* t) {
  // A transaction registered twice is kept only once.
  if (std::find(transactions_.begin(), transactions_.end(), t) == transactions_.end())
    transactions_.push_back(t);
}

void TIBDatabase::UnregisterTransaction(TIBTransaction* t) {
  transactions_.erase(std::remove(transactions_.begin(), transactions_.end(), t),
                      transactions_.end());
}

}  // namespace tandor
