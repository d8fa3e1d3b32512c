#pragma once
// The server with its window: what TandorServer runs unless "-NOWINDOW" is
// given. Returns the program's exit code.
#include <string>

#include "CmdLine.h"

namespace tandor::gui {

// Asks the running window to close as its Exit command would; callable from
// any thread. False when no window runs (yet or any more).
bool RequestClose();

int RunServerWindow(int argc, char** argv, const TCmdLineOptions& Options,
                    const std::string& IniPath);

}  // namespace tandor::gui
