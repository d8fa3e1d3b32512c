// One call at a time on a second thread, so a commit on one database can
// overlap work on another. The owner starts a call, goes on, and collects
// the call's result with Wait before it touches what the call uses.
// Thread: one owning thread calls Start, Wait and Busy; only the call itself
// runs on the worker.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace tandor {

class TBackgroundCall {
 public:
  TBackgroundCall();
  ~TBackgroundCall();  // waits for a running call; its failure is dropped
  TBackgroundCall(const TBackgroundCall&) = delete;
  TBackgroundCall& operator=(const TBackgroundCall&) = delete;

  // REQUIRES: !Busy() (the previous call was collected with Wait).
  void Start(std::function<void()> call);
  // Waits for the call started last; rethrows its failure, once.
  void Wait();
  // A call was started and not yet collected.
  bool Busy() const { return started_; }

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::function<void()> call_;  // guarded by mutex_
  std::exception_ptr failure_;  // guarded by mutex_
  bool pending_ = false;        // guarded by mutex_: a call waits or runs
  bool quit_ = false;           // guarded by mutex_
  bool started_ = false;        // owner thread only
  std::thread worker_;
};

}  // namespace tandor
