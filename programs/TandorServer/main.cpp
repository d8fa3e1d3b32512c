// TandorServer: opens its window, or with -NOWINDOW runs headless: loads
// TANDOR.ini, connects the configuration database, builds the task list and
// runs the tasks on their schedules and database events until SIGINT or
// SIGTERM; SIGHUP reads the settings file again. Logs go where the settings
// file sends them.
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>

#include "CmdLine.h"
#include "DataModule.h"
#include "IniFile.h"
#include "ServerLoop.h"
#include "StopSignals.h"
#include "text/Variables.h"
#ifdef TANDOR_SERVER_WINDOW
#include "DisplayCheck.h"
#include "ServerApp.h"
#endif

namespace {

std::atomic<bool> stopSignal{false};
std::atomic<bool> reloadSignal{false};
std::atomic<bool> windowMode{false};

void PrintHelp(std::ostream& out) {
  out << "Usage: TandorServer [-NOWINDOW] [-I:<settings file>] [-IC:0] [-E:NAME=VALUE]... "
         "[-TRACESQL] [-DISABLED] [-MIN] [-NOSET] [-SI:<layout file>]\n"
         "\n"
         "Runs the replication tasks of the settings file ([Tandor.Task.<name>] sections)\n"
         "on their cron schedules and database events. With a display it opens its window;\n"
         "with -NOWINDOW it runs until SIGINT or SIGTERM, and a run under way then ends at\n"
         "its next safe point. SIGHUP reads the settings file again and rebuilds the task\n"
         "list (running tasks are stopped at their next safe point first).\n"
         "\n"
         "  -NOWINDOW      run without a window (needs no display)\n"
         "  -I:<file>      settings file (default: TANDOR.ini beside the program)\n"
         "  -IC:0          do not watch the settings file for a changed configuration database\n"
         "  -E:NAME=VALUE  add an environment value for text macros (may repeat)\n"
         "  -TRACESQL      trace the SQL of the configuration connection\n"
         "  -DISABLED      start with timers and events off\n"
         "  -MIN           start minimized (in the notification area when shown there)\n"
         "  -NOSET         do not restore or save the window placement\n"
         "  -SI:<file>     layout file of the window placement (default TANDOR.DSK)\n"
         "  --help         this text\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tandor;
  // Before anything can start a thread or load the database client: the
  // signals then only ever reach this thread, never a handler.
  const TStopSignals stopSignals([](int signal) {
#ifdef TANDOR_SERVER_WINDOW
    if (windowMode && !gui::RequestClose()) TStopSignals::DieOf(signal);
#else
    if (windowMode) TStopSignals::DieOf(signal);
#endif
    if (signal == SIGHUP)
      reloadSignal = true;
    else
      stopSignal = true;
  });
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h" || a == "-?" || a == "/?") {
      PrintHelp(std::cout);
      return 0;
    }
  }
  const TCmdLineOptions options = ParseCmdLine(argc, argv);
  for (const std::string& w : options.Warnings) std::cerr << "TandorServer: " << w << "\n";
  const std::string iniPath =
      options.IniFile ? *options.IniFile
                      : (std::filesystem::path(text::ProgramDirectory()) / "TANDOR.ini").string();
  if (!options.NoWindow) {
    windowMode = true;
#ifdef TANDOR_SERVER_WINDOW
    // Qt would abort on a display it cannot reach; say what to do instead.
    if (const std::string problem = gui::DisplayProblem(); !problem.empty()) {
      std::cerr << "TandorServer: " << problem
                << "; start it with -NOWINDOW to run without a window\n";
      return 2;
    }
    return gui::RunServerWindow(argc, argv, options, iniPath);
#else
    std::cerr << "TandorServer: this build has no window; start it with -NOWINDOW\n";
    return 2;
#endif
  }
  try {
    TIniFile ini(iniPath);
    TTandorDataModule2 module(ini, options);
    StartServer(module);
    RunServerLoop(
        module, [] { return stopSignal.load(); }, std::chrono::milliseconds(100),
        [] { return reloadSignal.exchange(false); });
  } catch (const std::exception& e) {
    std::cerr << "TandorServer: " << iniPath << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
