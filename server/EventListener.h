#pragma once
// Database events of one attachment (POST_EVENT in triggers and
// procedures). The client library reports a notification on a thread of
// its own; the listener only records it there. The owner's thread asks
// TakeAlerts, which returns the events that fired and subscribes again, so
// the attachment is used on one thread only.
//
// Owns the subscription; the database must outlive it (UnRegisterEvents
// before closing the database).
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IBDatabase.h"

namespace tandor {

class TEventListener {
 public:
  TEventListener();
  ~TEventListener();
  TEventListener(const TEventListener&) = delete;
  TEventListener& operator=(const TEventListener&) = delete;

  // Names to listen for; at most 15, each at most 255 bytes. Change only
  // while not registered.
  std::vector<std::string> Events;

  // Subscribes to Events on Database; throws EIBError or std::invalid_argument.
  void RegisterEvents(TIBDatabase& Database);
  // Ends the subscription; errors (a dead connection) are ignored.
  void UnRegisterEvents() noexcept;
  bool Registered() const { return database_ != nullptr; }

  // Names that were posted (and committed) since the last call, each once.
  // The first notification after subscribing only reports the current
  // counts and is not an alert.
  std::vector<std::string> TakeAlerts();

 private:
  class Callback;
  void Queue();

  TIBDatabase* database_ = nullptr;
  std::unique_ptr<Callback> callback_;
  fb::Ref<Firebird::IEvents> events_;  // current subscription, released on renewal
  std::vector<unsigned char> buffer_;  // event block with the counts seen so far
  bool first_ = true;
};

}  // namespace tandor
