#pragma once
// The about box and the web addresses of the Help menu.
#include <QString>

class QWidget;

namespace tandor::gui {

// The version texts the about box shows, one per label.
struct TAboutTexts {
  QString ProductName, FileDescription, LegalCopyright, ProductVersion, FileVersion, HomePage;
};
TAboutTexts ServerAboutTexts();

void ShowAbout(QWidget* Parent);  // with the server's texts
void ShowAbout(QWidget* Parent, const TAboutTexts& Texts);
QString HomePageAddress();
QString SupportAddress();
// Opens a web address in the browser; a message box says when none opens.
void OpenAddress(QWidget* Parent, const QString& Address);

}  // namespace tandor::gui
