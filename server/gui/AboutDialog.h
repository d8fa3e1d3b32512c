#pragma once
// The about box and the web addresses of the Help menu.
#include <QString>

class QWidget;

namespace tandor::gui {

void ShowAbout(QWidget* Parent);
QString HomePageAddress();
QString SupportAddress();
// Opens a web address in the browser; a message box says when none opens.
void OpenAddress(QWidget* Parent, const QString& Address);

}  // namespace tandor::gui
