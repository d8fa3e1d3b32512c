#pragma once
// The server's start sequence and event loop without a window: what the
// server program runs on its main thread.
#include <chrono>
#include <functional>

namespace tandor {

class TTandorDataModule;

// Creates the main engine's loggers, enables IniTimer unless the
// "DISABLED" switch was given, and loads the settings with the task list.
void StartServer(TTandorDataModule& Module);

// Installs the engine's message pump (so a run on the main thread keeps the
// timers going and ends when Stop turns true) and polls the module's timers,
// task events and finished workers every Tick until Stop returns true. Then
// stops all tasks and waits for their workers. Whenever Reload returns true
// the settings file is read again (RequestReload). Main thread only.
void RunServerLoop(TTandorDataModule& Module, const std::function<bool()>& Stop,
                   std::chrono::milliseconds Tick = std::chrono::milliseconds(100),
                   const std::function<bool()>& Reload = {});

}  // namespace tandor
