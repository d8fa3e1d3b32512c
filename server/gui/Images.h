#pragma once
// The pictures of the window's image list, drawn at run time: index 0 task
// disabled, 1 enabled, 4-10 task types, 11-13 schedule states, 14 running.
#include <QIcon>

namespace tandor::gui {

QIcon TaskImage(int Index);  // null icon for -1
QIcon AppIcon();

}  // namespace tandor::gui
