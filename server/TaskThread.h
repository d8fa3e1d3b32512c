#pragma once
// The run of one task. With multi-threading the run executes on a thread of
// its own, which opens private configuration and replicated-database
// connections so that no connection is shared between threads; without it
// Execute runs on the calling (main) thread with the module's connections.
//
// Owned by its task while the run lasts. Terminate may be called from the
// main thread at any time; the run sees it through the task's stop request.
#include <atomic>
#include <thread>

namespace tandor {

class TTandorTask;

class TTandorThread {
 public:
  // MultiThreaded: the run uses private connections (it is resumed on a
  // thread of its own); fixed for the run, whatever the settings do meanwhile.
  TTandorThread(TTandorTask& Task, bool MultiThreaded)
      : Task(Task), multiThreaded_(MultiThreaded) {}
  ~TTandorThread();  // joins a started thread
  TTandorThread(const TTandorThread&) = delete;
  TTandorThread& operator=(const TTandorThread&) = delete;

  TTandorTask& Task;

  // Runs Execute on a new thread.
  void Resume();
  // The run itself; does nothing when Terminate was called first.
  void Execute();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  bool Threaded() const { return thread_.joinable(); }
  // Set when Execute has returned.
  bool Finished() const { return finished_; }
  void Join();

 private:
  void Run();

  const bool multiThreaded_;
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
};

}  // namespace tandor
