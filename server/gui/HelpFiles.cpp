/*
 * Locates the shipped HTML help pages and opens them in the browser, falling back to a message
 * that names the file.
 */
#include "HelpFiles.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace tandor::gui {

QString HelpFile(const QString& Topic) {
  const QString name = "help/" + Topic + ".html";
  const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(name);
  // A help folder beside the executable wins; otherwise the path under ../share/tandor is returned
  // whether it exists or not.
  if (QFileInfo::exists(beside)) return beside;
  return QDir(QCoreApplication::applicationDirPath() + "/../share/tandor").filePath(name);
}

void OpenHelp(QWidget* Parent, const QString& Topic) {
  // "page#section" opens a section of a page.
  const QString file = QDir::cleanPath(HelpFile(Topic.section('#', 0, 0)));
  QUrl url = QUrl::fromLocalFile(file);
  // For "manager#settings", the file is help/manager.html and the URL fragment is settings.
  if (Topic.contains('#')) url.setFragment(Topic.section('#', 1));
  // A missing file also leads to the message, without any attempt to open it.
  if (!QFileInfo::exists(file) || !QDesktopServices::openUrl(url))
    QMessageBox::information(Parent, "Help",
                             QString("No browser could open the help page. Open the file\n%1\n"
                                     "yourself.")
                                 .arg(file));
}

}  // namespace tandor::gui
