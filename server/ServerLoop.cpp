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
                   std::chrono::milliseconds Tick) {
  InstallMessagePump([&Module, &Stop] {
    Module.Poll();
    return !Stop();
  });
  while (!Stop()) {
    Module.Poll();
    std::this_thread::sleep_for(Tick);
  }
  InstallMessagePump(nullptr);
  Module.StopAllTasks();
  Module.WaitForTasks(std::chrono::hours(24));
}

}  // namespace tandor
