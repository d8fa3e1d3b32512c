#pragma once
// Access to the Firebird client library's object interface: the master
// interface, status checking, and owners for its reference-counted objects.
#include <firebird/Interface.h>

#include <memory>
#include <string>

#include "IBError.h"

namespace tandor::fb {

Firebird::IMaster* Master();
Firebird::IUtil* Util();

// A status object for one call sequence; Check() raises EIBError when the
// last call failed, with the optional context put in front of the message.
class Status {
 public:
  Status();
  ~Status();
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
  Firebird::CheckStatusWrapper* operator&() { return &wrapper_; }
  bool Failed() const;
  void Check(const std::string& context = {});
  EIBError ToError(const std::string& context = {}) const;

 private:
  Firebird::IStatus* status_;
  Firebird::CheckStatusWrapper wrapper_;
};

// Builds an EIBError from a raw status vector.
EIBError ErrorFromVector(const intptr_t* vector, const std::string& context);

// Releases a reference-counted interface (metadata, builders).
struct ReleaseDeleter {
  template <class T>
  void operator()(T* p) const {
    if (p) p->release();
  }
};
template <class T>
using Ref = std::unique_ptr<T, ReleaseDeleter>;

// What a failed closing call leaves to the holder.
enum class OnFailure { Release, Keep };

// After one of the client's closing calls on a held object (detach, commit,
// rollback, free, close, cancel, dropDatabase): a call that succeeded has
// released the object itself, so the holder lets go of it. After a failure
// the object is still ours: released here (a dead handle is never kept) or
// kept when the caller may try again (a commit that failed leaves the
// transaction open for a rollback).
template <class T>
void Closed(Ref<T>& ref, const Status& st, OnFailure onFailure = OnFailure::Release) {
  if (!st.Failed())
    (void)ref.release();
  else if (onFailure == OnFailure::Release)
    ref.reset();
}

// Disposes a disposable interface (XPB builders).
struct DisposeDeleter {
  template <class T>
  void operator()(T* p) const {
    if (p) p->dispose();
  }
};
template <class T>
using Owned = std::unique_ptr<T, DisposeDeleter>;

}  // namespace tandor::fb
