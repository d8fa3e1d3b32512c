// tandor config create|upgrade|state: the configuration database.
#include <iostream>

#include "Cli.h"

namespace tandor::cli {
namespace {

// Both arguments are ignored; the engine creates the database (or its missing tables, per the
// help), and the reply reports the name and the version state read back afterwards, normally 0
// once creation succeeded.
int ConfigCreate(Context& ctx, const Args&) {
  TTandor& engine = ctx.Engine();
  engine.CreateConfigDatabase(true);
  std::cout << "Configuration database \"" << ctx.ConfigDatabase().DatabaseName
            << "\" is ready, version state " << engine.ConfigVersionState() << "\n";
  return 0;
}

int ConfigUpgrade(Context& ctx, const Args&) {
  TTandor& engine = ctx.Engine();
  ctx.OpenConfigDatabase();
  const int before = engine.ConfigVersionState();
  // State 2 is the "too old to be upgraded" case named in the state command's help, so it is
  // refused with a conflict error; states 0 and 1 both go on to the upgrade.
  if (before == 2) TandorError("Config database cannot be upgraded", ekConflict);
  engine.UpgradeConfigDatabase();
  std::cout << "Configuration database \"" << ctx.ConfigDatabase().DatabaseName << "\" upgraded to "
            << kTandorVersion << "\n";
  return 0;
}

int ConfigState(Context& ctx, const Args&) {
  ctx.OpenConfigDatabase();
  const int state = ctx.Engine().ConfigVersionState();
  std::cout << state << "\n";
  // The state is used directly as the index, so 0, 1 and 2 map to these texts in order; the bare
  // number goes to standard output and the sentence to standard error, so a script can read the
  // number alone.
  static const char* const meaning[] = {"up to date", "old and must be upgraded",
                                        "too old to be upgraded"};
  std::cerr << "Configuration database \"" << ctx.ConfigDatabase().DatabaseName << "\" is "
            << meaning[state] << "\n";
  return 0;
}

const Registration registration({
    {"config create",
     "",
     "create the configuration database (or its missing tables)",
     {},
     ConfigCreate},
    {"config upgrade",
     "",
     "bring an older configuration database to the current version",
     {},
     ConfigUpgrade},
    {"config state",
     "",
     "print the version state: 0 up to date, 1 must be upgraded, 2 too old",
     {},
     ConfigState},
});

}  // namespace
}  // namespace tandor::cli
