#pragma once
// Whether the window can be opened, asked before Qt is started: Qt aborts
// the process when its display cannot be reached, which would leave the
// user without a word about running headless.
#include <string>

namespace tandor::gui {

// Empty when a display can be reached (or a Qt platform that needs none,
// such as offscreen, is chosen explicitly); otherwise what is wrong, as a
// sentence without the program name.
std::string DisplayProblem();

}  // namespace tandor::gui
