// TandorServer without a window: loads TANDOR.ini, connects the
// configuration database, builds the task list and runs the tasks on their
// schedules and database events until SIGINT or SIGTERM. Logs go where the
// settings file sends them.
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>

#include "CmdLine.h"
#include "DataModule.h"
#include "IniFile.h"
#include "ServerLoop.h"
#include "text/Variables.h"

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int) { stopSignal = 1; }

void PrintHelp(std::ostream& out) {
  out << "Usage: TandorServer [-I:<settings file>] [-IC:0] [-E:NAME=VALUE]... [-TRACESQL] "
         "[-DISABLED]\n"
         "\n"
         "Runs the replication tasks of the settings file ([Tandor.Task.<name>] sections)\n"
         "on their cron schedules and database events until SIGINT or SIGTERM; a run\n"
         "under way then ends at its next safe point. This build has no window.\n"
         "\n"
         "  -I:<file>      settings file (default: TANDOR.ini beside the program)\n"
         "  -IC:0          do not watch the settings file for a changed configuration database\n"
         "  -E:NAME=VALUE  add an environment value for text macros (may repeat)\n"
         "  -TRACESQL      trace the SQL of the configuration connection\n"
         "  -DISABLED      start with timers and events off\n"
         "  --help         this text\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tandor;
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
  try {
    TIniFile ini(iniPath);
    TTandorDataModule2 module(ini, options);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    StartServer(module);
    RunServerLoop(module, [] { return stopSignal != 0; });
  } catch (const std::exception& e) {
    std::cerr << "TandorServer: " << iniPath << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
