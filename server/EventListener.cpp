/*
 * Watches named database events of one attachment and turns their changed counts into alert names.
 * RegisterEvents builds the event block and queues it with queEvents. The block is the version
 * byte followed, for each name, by a length byte, the name and a four-byte count. Callback copies
 * each updated block under its mutex and sets fired. TakeAlerts then compares the new counts with
 * those in buffer_, keeps the new block and queues again. A non-null database_ marks a live
 * registration.
 */
#include "EventListener.h"

#include <fmt/format.h>

#include <atomic>
#include <stdexcept>

#include "FbClient.h"

namespace tandor {

namespace {
constexpr unsigned char kEventBlockVersion = 1;

// The count of the event at the block position after its name.
uint32_t CountAt(const std::vector<unsigned char>& block, size_t pos) {
  // Counts are little-endian: the bytes 5, 0, 0, 0 give 5.
  return uint32_t(block[pos]) | uint32_t(block[pos + 1]) << 8 | uint32_t(block[pos + 2]) << 16 |
         uint32_t(block[pos + 3]) << 24;
}
}  // namespace

// Receives the notification on the client library's thread: keeps the
// updated block for the owner's thread.
class TEventListener::Callback
    : public Firebird::IEventCallbackImpl<Callback, Firebird::CheckStatusWrapper> {
 public:
  // Reference counting does nothing because the listener's unique_ptr owns the callback; the
  // destructor body calls UnRegisterEvents before callback_ is destroyed.
  void addRef() override {}
  int release() override { return 1; }  // owned by the listener
  void eventCallbackFunction(unsigned length, const ISC_UCHAR* events) override {
    std::lock_guard<std::mutex> lock(mutex);
    // A notification without a block still sets fired; TakeAlerts then sees a size mismatch,
    // reports nothing and subscribes again.
    if (events && length > 0) result.assign(events, events + length);
    fired = true;
  }

  std::mutex mutex;
  std::vector<unsigned char> result;  // guarded by mutex
  bool fired = false;                 // guarded by mutex
};

TEventListener::TEventListener() : callback_(std::make_unique<Callback>()) {}

TEventListener::~TEventListener() { UnRegisterEvents(); }

void TEventListener::RegisterEvents(TIBDatabase& Database) {
  UnRegisterEvents();
  if (Events.empty()) return;
  if (Events.size() > 15) throw std::invalid_argument("At most 15 database events per listener");
  buffer_.assign(1, kEventBlockVersion);
  for (const auto& name : Events) {
    if (name.empty() || name.size() > 255)
      throw std::invalid_argument(fmt::format("Invalid database event name \"{}\"", name));
    buffer_.push_back(static_cast<unsigned char>(name.size()));
    buffer_.insert(buffer_.end(), name.begin(), name.end());
    // The count starts at zero; the first notification reports the real counts, which are stored
    // and not treated as alerts.
    buffer_.insert(buffer_.end(), 4, 0);
  }
  {
    std::lock_guard<std::mutex> lock(callback_->mutex);
    callback_->fired = false;
    callback_->result.clear();
  }
  first_ = true;
  database_ = &Database;
  // When queueing fails, database_ is cleared, so Registered() is false and TakeAlerts returns
  // nothing.
  try {
    Queue();
  } catch (...) {
    database_ = nullptr;
    throw;
  }
}

void TEventListener::Queue() {
  fb::Status st;
  fb::Ref<Firebird::IEvents> e(database_->Attachment()->queEvents(
      &st, callback_.get(), static_cast<unsigned>(buffer_.size()), buffer_.data()));
  st.Check(fmt::format("Database \"{}\": listening for events", database_->DatabaseName));
  events_ = std::move(e);
}

void TEventListener::UnRegisterEvents() noexcept {
  if (events_) {
    try {
      fb::Status st;
      // Cancel is attempted only on a live connection; the reference is released either way.
      if (database_ && database_->Connected()) events_->cancel(&st);
    } catch (...) {
      // The connection is gone; so is the subscription.
    }
    events_.reset();
  }
  database_ = nullptr;
}

std::vector<std::string> TEventListener::TakeAlerts() {
  std::vector<std::string> alerts;
  if (!database_) return alerts;
  std::vector<unsigned char> result;
  {
    std::lock_guard<std::mutex> lock(callback_->mutex);
    if (!callback_->fired) return alerts;
    callback_->fired = false;
    result.swap(callback_->result);
  }
  // A block of another size is ignored and buffer_ keeps the old counts for the next comparison.
  if (result.size() == buffer_.size()) {
    size_t pos = 1;
    for (const auto& name : Events) {
      // Skips the length byte and the name to reach the count: for the single name "A" the count
      // is at bytes 3 to 6.
      pos += 1 + name.size();
      // An alert fires only when a count grew, so an event posted several times between calls is
      // reported once.
      if (!first_ && CountAt(result, pos) > CountAt(buffer_, pos)) alerts.push_back(name);
      pos += 4;
    }
    buffer_ = std::move(result);
  }
  first_ = false;
  // A fired subscription is finished: release it and subscribe again with
  // the counts seen so far.
  events_.reset();
  if (database_->Connected()) {
    try {
      Queue();
    } catch (...) {
      database_ = nullptr;
      throw;
    }
  }
  return alerts;
}

}  // namespace tandor
