// tandor: the replication engine on the command line, for machines without
// a display. Parses the switches, finds the command and runs it; errors go
// to standard error with a non-zero exit status.
#include <iostream>

#include "Cli.h"
#include "IBError.h"
#include "IniFile.h"
#include "StopOnSignal.h"

namespace {

// Prints the switches, then each registered command with its usage on one line and its summary
// indented below it.
void PrintHelp(std::ostream& out) {
  out << "Usage: tandor [-I:<settings file>] [-E:NAME=VALUE]... [-TRACESQL] <command> [options]\n"
         "\n"
         "Switches:\n"
         "  -I:<file>      settings file (default: TANDOR.ini beside the program)\n"
         "  -E:NAME=VALUE  add an environment value for text macros (may repeat)\n"
         "  -TRACESQL      write the SQL of the connections to the log (secrets masked)\n"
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

// Exit status is 2 for usage errors, 1 for other failures, or whatever the command returns.
int main(int argc, char** argv) {
  using namespace tandor::cli;
  // Before anything can start a thread or load the database client.
  const StopSignalThread stopSignals;
  GlobalOptions global;
  std::vector<std::string> rest;
  Args args;
  std::string name;
  const Command* command = nullptr;
  try {
    ParseCommandLine(argc, argv, global, rest);
    command = FindCommand(rest, args, global, name);
  } catch (const UsageError& e) {
    std::cerr << "tandor: " << e.what() << "\n";
    return 2;
  }
  if (!command) {
    if (name.empty() || global.help) {
      PrintHelp(std::cout);
      // No command name gives help and status 2. With --help, the general help is printed with
      // status 0, even when the name given is not known.
      return name.empty() && !global.help ? 2 : 0;
    }
    std::cerr << "tandor: unknown command \"" << name << "\"; see tandor --help\n";
    return 2;
  }
  const auto usage = [&](std::ostream& out) {
    out << "Usage: tandor " << command->name << " " << command->usage << "\n";
  };
  try {
    ParseOptions(*command, rest, global, args);
  } catch (const UsageError& e) {
    // When help is asked for, option errors are ignored, so "tandor sync --help" prints the usage
    // even with options missing.
    if (!global.help) {
      std::cerr << "tandor " << command->name << ": " << e.what() << "\n";
      usage(std::cerr);
      return 2;
    }
  }
  if (global.help) {
    usage(std::cout);
    std::cout << command->summary << "\n";
    return 0;
  }
  try {
    // Context is built inside the try, so a failure while setting it up is reported like a command
    // failure with status 1.
    Context ctx(global, command, &args);
    return command->run(ctx, args);
  } catch (const UsageError& e) {
    std::cerr << "tandor " << command->name << ": " << e.what() << "\n";
    usage(std::cerr);
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "tandor " << command->name << ": " << e.what() << "\n";
    return 1;
  }
}
