/*
 * Creates and names the settings dialogs' edits and check boxes from field definitions, and moves
 * values between them and string-keyed maps. Add and MakeEdit register each control in edits_ or
 * checks_ under its field's control name. Show fills every registered control from the maps, and
 * Take writes every registered control back, so only fields added earlier take part in either.
 */
#include "FieldControls.h"

#include <QLabel>
#include <QShortcut>
#include <QTabWidget>

namespace tandor::gui {

void NameControl(QWidget* Widget, const QString& Name, const QString& Accessible) {
  Widget->setObjectName(Name);
  // An empty Accessible falls back to Name, so every named control gets an accessible name.
  Widget->setAccessibleName(Accessible.isEmpty() ? Name : Accessible);
}

void AddPageKeys(QWidget* Dialog, QTabWidget* Pages) {
  auto turn = [Pages](int step) {
    const int n = Pages->count();
    // Tries at most n-1 other pages in the given direction, skipping hidden or disabled tabs; if
    // none qualifies, the current page stays.
    for (int i = 1; i < n; ++i) {
      // Adding n keeps the index non-negative when going backward: with 4 pages, index 0 and step
      // -1, i=1 gives (0-1+4)%4=3.
      const int next = (Pages->currentIndex() + step * i + n) % n;
      if (Pages->isTabVisible(next) && Pages->isTabEnabled(next)) {
        Pages->setCurrentIndex(next);
        return;
      }
    }
  };
  QObject::connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), Dialog),
                   &QShortcut::activated, Pages, [turn] { turn(+1); });
  QObject::connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), Dialog),
                   &QShortcut::activated, Pages, [turn] { turn(-1); });
}

QWidget* TFieldControls::Add(QFormLayout* Layout, const ui::TFieldDef& Field,
                             const QString& Caption, bool Blue) {
  const QString name = QString::fromLatin1(Field.Control);
  if (ui::IsCheck(Field.Kind)) {
    auto* box = new QCheckBox(Caption);
    // Only Check3 fields allow the grayed, partially checked state.
    box->setTristate(Field.Kind == ui::TFieldKind::Check3);
    NameControl(box, name);
    if (Blue) box->setStyleSheet("color: navy");
    checks_.insert(name, box);
    // A check box carries its own caption, so its row has no label.
    Layout->addRow(QString(), box);
    return box;
  }
  QLineEdit* edit = MakeEdit(Field);
  auto* label = new QLabel(Caption);
  // The buddy lets the label's mnemonic move focus to the edit.
  label->setBuddy(edit);
  if (Blue) label->setStyleSheet("color: navy");
  Layout->addRow(label, edit);
  return edit;
}

QLineEdit* TFieldControls::MakeEdit(const ui::TFieldDef& Field) {
  const QString name = QString::fromLatin1(Field.Control);
  auto* edit = new QLineEdit;
  NameControl(edit, name);
  // insert replaces any earlier control of the same name in the map.
  edits_.insert(name, edit);
  return edit;
}

void TFieldControls::Show(const std::map<std::string, std::string>& Text,
                          const std::map<std::string, ui::TCheck>& Checks) {
  for (auto it = edits_.begin(); it != edits_.end(); ++it) {
    const auto v = Text.find(ToStd(it.key()));
    // A field absent from Text shows as empty.
    it.value()->setText(v == Text.end() ? QString() : FromStd(v->second));
    // A long path shows from its beginning.
    it.value()->setCursorPosition(0);
  }
  for (auto it = checks_.begin(); it != checks_.end(); ++it) {
    const auto v = Checks.find(ToStd(it.key()));
    // A field absent from Checks shows as unchecked.
    const ui::TCheck c = v == Checks.end() ? ui::TCheck::Unchecked : v->second;
    it.value()->setCheckState(c == ui::TCheck::Checked  ? Qt::Checked
                              : c == ui::TCheck::Grayed ? Qt::PartiallyChecked
                                                        : Qt::Unchecked);
  }
}

void TFieldControls::Take(std::map<std::string, std::string>& Text,
                          std::map<std::string, ui::TCheck>& Checks) const {
  // Take assigns into the maps and leaves the keys of other fields untouched.
  for (auto it = edits_.begin(); it != edits_.end(); ++it)
    Text[ToStd(it.key())] = ToStd(it.value()->text());
  for (auto it = checks_.begin(); it != checks_.end(); ++it) {
    const Qt::CheckState s = it.value()->checkState();
    Checks[ToStd(it.key())] = s == Qt::Checked            ? ui::TCheck::Checked
                              : s == Qt::PartiallyChecked ? ui::TCheck::Grayed
                                                          : ui::TCheck::Unchecked;
  }
}

}  // namespace tandor::gui
