// tandor: the replication engine on the command line, for machines without
// a display. Parses the switches, finds the command and runs it; errors go
// to standard error with a non-zero exit status.
#include <iostream>

#include "Cli.h"
#include "IBError.h"
#include "IniFile.h"
#include "StopOnSignal.h"

namespace {

void PrintHelp(std::ostream& out) {
  out << "Usage: tandor [-I:<settings file>] [-E:NAME=VALUE]... [-TRACESQL] <command> [options]\n"
         "\n"
         "Switches:\n"
         "  -I:<file>      settings file (default: TANDOR.ini beside the program)\n"
         "  -E:NAME=VALUE  add an environment value for text macros (may repeat)\n"
         "  -TRACESQL      trace the SQL of the connections\n"
         "  --verbose      log progress messages\n"
         "  --help         this text, or the usage of a command\n"
         "\n"
         "The configuration database is read from section [Tandor.ConfigDatabase]\n"
         "(DatabaseName, User, Password, CharSet, SQLDialect, ObjPrefix).\n"
         "\n"
         "Commands:\n";
  for (const auto& c : tandor::cli::Registry()) {
    std::string head = "  " + c.name + (c.usage.empty() ? "" : " " + c.usage);
    out << head << "\n      " << c.summary << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tandor::cli;
  // Before anything can start a thread or load the database client.
  const StopSignalThread stopSignals;
  GlobalOptions global;
  std::vector<std::string> words;
  Args args;
  try {
    ParseCommandLine(argc, argv, global, words, args);
  } catch (const UsageError& e) {
    std::cerr << "tandor: " << e.what() << "\n";
    return 2;
  }
  const Command* command = nullptr;
  for (const auto& c : Registry()) {
    const std::string name =
        words.size() >= 2 ? words[0] + " " + words[1] : (words.empty() ? "" : words[0]);
    if (c.name == name || (!words.empty() && c.name == words[0])) {
      command = &c;
      if (c.name == words[0] && words.size() >= 2) {
        // One-word command: the second word is its first argument.
        args.positional.insert(args.positional.begin(), words[1]);
      }
      break;
    }
  }
  if (!command) {
    if (words.empty() || args.Has("help")) {
      PrintHelp(std::cout);
      return words.empty() && !args.Has("help") ? 2 : 0;
    }
    std::string name = words[0] + (words.size() > 1 ? " " + words[1] : "");
    std::cerr << "tandor: unknown command \"" << name << "\"; see tandor --help\n";
    return 2;
  }
  if (args.Has("help")) {
    std::cout << "Usage: tandor " << command->name << " " << command->usage << "\n"
              << command->summary << "\n";
    return 0;
  }
  try {
    Context ctx(global);
    return command->run(ctx, args);
  } catch (const UsageError& e) {
    std::cerr << "tandor " << command->name << ": " << e.what() << "\nUsage: tandor "
              << command->name << " " << command->usage << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "tandor " << command->name << ": " << e.what() << "\n";
    return 1;
  }
}
