#pragma once
// The HTML help pages shipped with the program, opened in the desktop's
// browser; when none can be opened a message box names the file.
#include <QString>

class QWidget;

namespace tandor::gui {

// Path of the help page Topic ("server", "task-settings", ...): the "help"
// folder beside the program, else the installed one.
QString HelpFile(const QString& Topic);
// Topic may name a section of its page: "manager#settings".
void OpenHelp(QWidget* Parent, const QString& Topic);

}  // namespace tandor::gui
