#include "AboutDialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QUrl>

#include "FieldControls.h"
#include "Images.h"
#include "SettingsFields.h"
#include "TandorServerVersion.h"

namespace tandor::gui {

QString HomePageAddress() { return TANDOR_HOME_PAGE; }
QString SupportAddress() { return TANDOR_SUPPORT_PAGE; }

void OpenAddress(QWidget* Parent, const QString& Address) {
  if (!QDesktopServices::openUrl(QUrl(Address)))
    QMessageBox::warning(Parent, "Web page", QString("No browser could open %1").arg(Address));
}

void ShowAbout(QWidget* Parent) {
  QDialog d(Parent);
  d.setWindowTitle("About");
  NameControl(&d, "TAboutDlg", "About");
  auto* grid = new QGridLayout(&d);
  grid->setHorizontalSpacing(16);
  auto* icon = new QLabel;
  NameControl(icon, "ProgramIcon", "Program icon");
  icon->setPixmap(AppIcon().pixmap(48, 48));
  grid->addWidget(icon, 0, 0, 5, 1, Qt::AlignTop | Qt::AlignHCenter);
  // The labels take the width; the icon column stays as narrow as the icon.
  grid->setColumnStretch(1, 1);
  auto label = [&](const char* name, const QString& text, int row) {
    auto* l = new QLabel(text);
    NameControl(l, name, text);
    grid->addWidget(l, row, 1);
    return l;
  };
  QLabel* product = label("ProductName", TANDOR_PRODUCT_NAME, 0);
  QFont bold = product->font();
  bold.setBold(true);
  product->setFont(bold);
  label("Version", FromStd(ui::AboutVersionText(TANDOR_PRODUCT_VERSION, TANDOR_FILE_VERSION)), 1);
  label("LegalCopyright", TANDOR_LEGAL_COPYRIGHT, 2);
  QLabel* home = label("HomePage", QString("<a href=\"%1\">%1</a>").arg(TANDOR_HOME_PAGE), 3);
  home->setTextFormat(Qt::RichText);
  home->setCursor(Qt::PointingHandCursor);
  QObject::connect(home, &QLabel::linkActivated, &d,
                   [&d](const QString& a) { OpenAddress(&d, a); });
  QLabel* description = label("FileDescription", TANDOR_FILE_DESCRIPTION, 4);
  description->setWordWrap(true);
  auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok);
  NameControl(ok->button(QDialogButtonBox::Ok), "OKButton", "OK");
  QObject::connect(ok, &QDialogButtonBox::accepted, &d, &QDialog::accept);
  grid->addWidget(ok, 5, 0, 1, 2);
  d.setMinimumWidth(380);
  d.exec();
}

}  // namespace tandor::gui
