/*
 * Runs one function at a time on a worker thread owned by the object and hands its outcome back to
 * the owner. Start stores the call and sets pending_; Run takes it, runs it without the lock and
 * stores the exception. Wait blocks until pending_ clears and rethrows.
 */
#include "core/BackgroundCall.h"

#include <stdexcept>
#include <utility>

namespace tandor {

// worker_ is declared last, so the mutex, condition variable and flags exist before Run starts on
// the new thread.
TBackgroundCall::TBackgroundCall() : worker_([this] { Run(); }) {}

TBackgroundCall::~TBackgroundCall() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return !pending_; });
    quit_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

void TBackgroundCall::Start(std::function<void()> call) {
  if (started_) throw std::logic_error("A background call is still to be collected");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    call_ = std::move(call);
    failure_ = nullptr;
    pending_ = true;
  }
  started_ = true;
  cv_.notify_all();
}

void TBackgroundCall::Wait() {
  if (!started_) return;
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return !pending_; });
    failure = std::exchange(failure_, nullptr);
  }
  started_ = false;
  if (failure) std::rethrow_exception(failure);
}

void TBackgroundCall::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return pending_ || quit_; });
    // quit_ ends the loop only after no call is pending, so the destructor never leaves a started
    // call unrun.
    if (quit_ && !pending_) return;
    std::function<void()> call = std::move(call_);
    // The lock is released while the call runs, so the owner can keep going or block in Wait.
    lock.unlock();
    std::exception_ptr failure;
    try {
      call();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    failure_ = failure;
    pending_ = false;
    cv_.notify_all();
  }
}

}  // namespace tandor
