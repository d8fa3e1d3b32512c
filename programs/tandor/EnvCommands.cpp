// tandor env list|replace, tandor scramble: environment values of the
// configuration or a replicated database, and scrambled passwords.
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "Cli.h"

namespace tandor::cli {
namespace {

// The configuration database, or with --db the replicated database with its
// administrator login; the connection lives as long as the target.
struct EnvTarget {
  // Points either at the context's configuration database or at the database of the connection
  // below.
  TIBDatabase* db = nullptr;
  std::string prefix;
  std::string name;
  // Set only with --db; db is taken from it, so the EnvTarget must stay alive while db is used.
  std::unique_ptr<TTandor::TReplConnection> connection;
};

EnvTarget OpenTarget(Context& ctx, const Args& args) {
  ctx.OpenCheckedConfigDatabase();
  TTandor& engine = ctx.Engine();
  EnvTarget t;
  // Without --db the configuration database and its table prefix are used and no extra connection
  // is made.
  if (!args.Has("db")) {
    t.db = &ctx.ConfigDatabase();
    t.prefix = engine.ConfigDatabasePrefix;
    t.name = "configuration database";
    return t;
  }
  const int dbId = args.IntOption("db", 0);
  t.connection = engine.ConnectAdmin(dbId);
  // A null connection is reported as an undefined database id with a conflict error.
  if (!t.connection) TandorError("Database " + std::to_string(dbId) + " not defined", ekConflict);
  t.db = t.connection->db();
  t.prefix = t.connection->Props.ObjPrefix;
  t.name = "database \"" + t.connection->Props.Name + "\"";
  return t;
}

int EnvList(Context& ctx, const Args& args) {
  EnvTarget t = OpenTarget(ctx, args);
  // --system passes true, which per the help also lists the "_" entries.
  for (const auto& line : ctx.Engine().ListEnvironment(t.db, t.prefix, args.Has("system")))
    std::cout << line << "\n";
  return 0;
}

int EnvReplace(Context& ctx, const Args& args) {
  if (!args.positional.empty())
    throw UsageError("the NAME=VALUE lines are read from standard input");
  TStrings lines;
  std::string line;
  while (std::getline(std::cin, line)) {
    // A trailing carriage return is dropped, so a file with CRLF line ends gives the same
    // NAME=VALUE lines as one with LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // All of standard input is read before the target is opened, so no connection is held while
  // waiting for input.
  EnvTarget t = OpenTarget(ctx, args);
  ctx.Engine().ReplaceEnvironment(t.db, t.prefix, lines);
  // The confirmation goes to standard error, leaving standard output empty.
  std::cerr << "Environment of the " << t.name << " replaced\n";
  return 0;
}

// Reads one line from standard input without echoing it on a terminal.
std::string ReadSecretLine() {
  // Echo is switched off, and the prompt shown, only when standard input is a terminal and its
  // settings could be read; piped input is read as it comes.
  const bool tty = isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (tty && tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::cerr << "Password: " << std::flush;
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  // The terminal settings are restored before the read result is checked, so a failed read still
  // gets echo back; the newline on standard error stands in for the one the user typed unseen.
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << "\n";
  }
  if (!got) throw std::runtime_error("No password on standard input");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int Scramble(Context&, const Args& args) {
  // Any argument or option is refused, so the password can only come through standard input.
  if (!args.positional.empty() || !args.options.empty())
    throw UsageError("the password is read from standard input, never from the command line");
  const std::string plain = ReadSecretLine();
  if (plain.empty()) throw std::runtime_error("Empty password: nothing to scramble");
  // Only the scrambled form is printed; an empty line is rejected above before scrambling.
  std::cout << TTandor::ScramblePassword(plain, true) << "\n";
  return 0;
}

const Registration registration({
    {"env list",
     "[--db ID] [--system]",
     "print the NAME=VALUE lines of the ENVIRONMENT table of the configuration database or, "
     "with --db, of a replicated database (--system: with the \"_\" entries)",
     {{"db", OptionKind::DbId}, {"system", OptionKind::Flag}},
     EnvList},
    {"env replace",
     "[--db ID] < lines",
     "replace the ENVIRONMENT table's values by the NAME=VALUE lines of standard input "
     "(\"_\" entries are kept)",
     {{"db", OptionKind::DbId}},
     EnvReplace},
    {"scramble",
     "< password",
     "read a password from standard input and print its scrambled form for the configuration",
     {},
     Scramble},
});

}  // namespace
}  // namespace tandor::cli
