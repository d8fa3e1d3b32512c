#include "ServerLoop.h"

#include <thread>

#include "DataModule.h"
#include "core/Tandor.h"

namespace tandor {

void StartServer(TTandorDataModule& Module) {
  Module.CreateLoggers(Module.Tandor);
  Module.IniTimer.SetEnabled(!Module.Options().Disabled);
  Module.LoadSettings(true, true);
}

void RunServerLoop(TTandorDataModule& Module, const std::function<bool()>& Stop,
                   std::chrono::milliseconds Tick, const std::function<bool()>& Reload) {
  // A reload asked for during a run on this thread only stops the run: the
  // task list is rebuilt by a later Poll, once no task runs any more.
  InstallMessagePump([&Module, &Stop, &Reload] {
    if (Reload && Reload()) Module.RequestReload();
    Module.Poll();
    return !Stop();
  });
  while (!Stop()) {
    if (Reload && Reload()) Module.RequestReload();
    Module.Poll();
    std::this_thread::sleep_for(Tick);
  }
  InstallMessagePump(nullptr);
  Module.StopAllTasks();
  Module.WaitForTasks(std::chrono::hours(24));
}

}  // namespace tandor
