/*
 * Builds and shows the modal about box from six texts, and opens web addresses in the desktop
 * browser. ShowAbout without texts fills them from the build's version macros. The dialog is a
 * stack object that owns the layout, labels and button added through its grid, so exec blocks
 * until OK is pressed and all of them are destroyed when the function returns.
 */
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

TAboutTexts ServerAboutTexts() {
  return {TANDOR_PRODUCT_NAME,    TANDOR_FILE_DESCRIPTION, TANDOR_LEGAL_COPYRIGHT,
          TANDOR_PRODUCT_VERSION, TANDOR_FILE_VERSION,     TANDOR_HOME_PAGE};
}

void ShowAbout(QWidget* Parent) { ShowAbout(Parent, ServerAboutTexts()); }

void ShowAbout(QWidget* Parent, const TAboutTexts& Texts) {
  QDialog d(Parent);
  d.setWindowTitle("About");
  NameControl(&d, "TAboutDlg", "About");
  auto* grid = new QGridLayout(&d);
  grid->setHorizontalSpacing(16);
  auto* icon = new QLabel;
  NameControl(icon, "ProgramIcon", "Program icon");
  icon->setPixmap(AppIcon().pixmap(48, 48));
  // The icon spans rows 0 to 4 of column 0, beside the five text labels.
  grid->addWidget(icon, 0, 0, 5, 1, Qt::AlignTop | Qt::AlignHCenter);
  // The labels take the width; the icon column stays as narrow as the icon.
  grid->setColumnStretch(1, 1);
  // Each label is named for outside tools, with its own text as its accessible name, and placed in
  // column 1 of the given row.
  auto label = [&](const char* name, const QString& text, int row) {
    auto* l = new QLabel(text);
    NameControl(l, name, text);
    grid->addWidget(l, row, 1);
    return l;
  };
  QLabel* product = label("ProductName", Texts.ProductName, 0);
  QFont bold = product->font();
  bold.setBold(true);
  product->setFont(bold);
  label("Version",
        FromStd(ui::AboutVersionText(ToStd(Texts.ProductVersion), ToStd(Texts.FileVersion))), 1);
  label("LegalCopyright", Texts.LegalCopyright, 2);
  // The page address serves as both link target and link text; a click passes it to OpenAddress,
  // with the dialog as parent for any warning.
  QLabel* home = label("HomePage", QString("<a href=\"%1\">%1</a>").arg(Texts.HomePage), 3);
  home->setTextFormat(Qt::RichText);
  home->setCursor(Qt::PointingHandCursor);
  // The lambda holds d by reference, which works because the connection uses d as its context and
  // is removed when the dialog is destroyed at the end of ShowAbout.
  QObject::connect(home, &QLabel::linkActivated, &d,
                   [&d](const QString& a) { OpenAddress(&d, a); });
  QLabel* description = label("FileDescription", Texts.FileDescription, 4);
  description->setWordWrap(true);
  auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok);
  NameControl(ok->button(QDialogButtonBox::Ok), "OKButton", "OK");
  QObject::connect(ok, &QDialogButtonBox::accepted, &d, &QDialog::accept);
  // The OK box takes row 5 across both columns, under the icon and the labels.
  grid->addWidget(ok, 5, 0, 1, 2);
  d.setMinimumWidth(380);
  d.exec();
}

}  // namespace tandor::gui
