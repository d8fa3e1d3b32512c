/*
 * Builds record edit dialogs whose controls are bound to columns of a TRecordEditor. Each Add
 * method creates a control, records its column and kind in bindings_, and routes its change signal
 * to Changed. Load fills the controls from the editor. accept writes them back with Store, posts
 * through the editor, and closes only if neither step throws. OnChange runs once after Load and on
 * each later change, but not for the changes Load makes itself. After BeginGroup, later rows go
 * into that group.
 */
#include "RecordDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "HelpFiles.h"
#include "ManagerAbout.h"

namespace tandor::manager {

// Formats a mask as "$" plus 8 lowercase hex digits. The unsigned cast keeps the bit pattern, so
// -1 gives "$ffffffff".
QString MaskText(int32_t mask) {
  return QString("$%1").arg(static_cast<uint32_t>(mask), 8, 16, QChar('0'));
}

TRecordDialog::TRecordDialog(TRecordEditor& editor, const QString& caption, QWidget* parent)
    : QDialog(parent), editor_(editor) {
  setWindowTitle(caption);
  setMinimumWidth(480);
  // The form sits on the left and takes the spare width (stretch 1); the button column sits on the
  // right.
  auto* outer = new QHBoxLayout(this);
  form_ = new QFormLayout;
  form_->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  outer->addLayout(form_, 1);
  panel_ = new QVBoxLayout;
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("OKBtn");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("CancelBtn");
  auto* help = new QPushButton("&Help", this);
  help->setObjectName("HelpBtn");
  for (auto* b : {ok, cancel, help}) {
    b->setAccessibleName(b->objectName());
    panel_->addWidget(b);
  }
  // The stretch must stay last in the panel, because AddPanelButton inserts above it.
  panel_->addStretch(1);
  outer->addLayout(panel_);
  connect(ok, &QPushButton::clicked, this, &TRecordDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &TRecordDialog::reject);
  connect(help, &QPushButton::clicked, this,
          [this] { gui::OpenHelp(this, ManagerHelpTopic(HelpSection)); });
}

void TRecordDialog::Add(const QString& label, const std::string& column, Kind k, QWidget* w) {
  const QString name = QString::fromStdString(column);
  w->setObjectName(name);
  w->setAccessibleName(name);
  // Check boxes carry their own text, so their row gets no separate label.
  bindings_.push_back({column, k, w});
  if (k == Kind::Check) {
    form_->addRow(QString(), w);
  } else {
    auto* l = new QLabel(label, this);
    l->setBuddy(w);
    form_->addRow(l, w);
  }
}

QLineEdit* TRecordDialog::AddEdit(const QString& label, const std::string& column, bool readOnly) {
  auto* e = new QLineEdit(this);
  e->setReadOnly(readOnly);
  // Read-only edits take no focus and use the window colour as their background, and Store never
  // writes them back.
  if (readOnly) {
    e->setFocusPolicy(Qt::NoFocus);
    QPalette p = e->palette();
    p.setColor(QPalette::Base, palette().color(QPalette::Window));
    e->setPalette(p);
  }
  Add(label, column, Kind::Edit, e);
  // textEdited fires only for user input, not for setText in Load.
  connect(e, &QLineEdit::textEdited, this, &TRecordDialog::Changed);
  return e;
}

QPlainTextEdit* TRecordDialog::AddMemo(const QString& label, const std::string& column, bool wrap) {
  auto* m = new QPlainTextEdit(this);
  m->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  // Tab moves focus instead of inserting a tab character.
  m->setTabChangesFocus(true);
  m->setMinimumHeight(48);
  m->setMaximumHeight(90);
  Add(label, column, Kind::Memo, m);
  // textChanged also fires on setPlainText during Load; the loading_ check in Changed keeps
  // OnChange quiet then.
  connect(m, &QPlainTextEdit::textChanged, this, &TRecordDialog::Changed);
  return m;
}

QCheckBox* TRecordDialog::AddCheck(const QString& label, const std::string& column) {
  auto* c = new QCheckBox(label, this);
  Add(label, column, Kind::Check, c);
  connect(c, &QCheckBox::toggled, this, &TRecordDialog::Changed);
  return c;
}

QComboBox* TRecordDialog::AddList(const QString& label, const std::string& column,
                                  const std::vector<std::pair<QString, QString>>& items,
                                  bool editable) {
  auto* c = new QComboBox(this);
  c->setEditable(editable);
  // Free texts and names take the row's width; short code lists stay small.
  if (editable) c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  for (const auto& [text, value] : items) c->addItem(text, value);
  Add(label, column, Kind::List, c);
  connect(c, &QComboBox::currentIndexChanged, this, &TRecordDialog::Changed);
  // For editable lists, typed text counts as a change even when the selected index stays the same.
  if (editable) connect(c, &QComboBox::editTextChanged, this, &TRecordDialog::Changed);
  return c;
}

QPushButton* TRecordDialog::AddButton(QWidget* beside, const QString& text, const QString& name) {
  auto* b = new QPushButton(text, this);
  b->setObjectName(name);
  b->setAccessibleName(name);
  b->setFixedWidth(32);
  AddBeside(beside, b);
  return b;
}

void TRecordDialog::AddBeside(QWidget* beside, QWidget* extra) {
  // Re-seat the control in a row with the extra widget on its right.
  int row = -1;
  QFormLayout::ItemRole role;
  form_->getWidgetPosition(beside, &row, &role);
  // If an earlier AddBeside already placed the control in a box with a horizontal layout, the
  // extra widget is appended there. Otherwise the control moves into a new box that takes over its
  // field cell. Rows are looked up in the current form_, which after BeginGroup is the group's
  // form.
  QWidget* box = beside->parentWidget();
  auto* h = qobject_cast<QHBoxLayout*>(box->layout());
  if (box == this || !h) {
    box = new QWidget(this);
    h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    form_->removeWidget(beside);
    h->addWidget(beside, 1);
    form_->setWidget(row, QFormLayout::FieldRole, box);
  }
  extra->setParent(box);
  h->addWidget(extra);
}

void TRecordDialog::BeginGroup(const QString& title, const QString& name) {
  auto* box = new QGroupBox(title, this);
  box->setObjectName(name);
  box->setAccessibleName(name);
  auto* inner = new QFormLayout(box);
  inner->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  form_->addRow(box);
  // Every later Add call goes into this group's form.
  form_ = inner;
}

QLabel* TRecordDialog::AddNote(const QString& text, const QString& name) {
  auto* l = new QLabel(text, this);
  l->setObjectName(name);
  l->setAccessibleName(name);
  form_->addRow(QString(), l);
  return l;
}

QPushButton* TRecordDialog::AddPanelButton(const QString& text, const QString& name) {
  auto* b = new QPushButton(text, this);
  b->setObjectName(name);
  b->setAccessibleName(name);
  // count() - 1 inserts the button before the trailing stretch, so it lands under OK, Cancel and
  // Help.
  panel_->insertWidget(panel_->count() - 1, b);
  return b;
}

QWidget* TRecordDialog::Control(const std::string& column) const {
  // The first binding with this column wins; returns nullptr when there is none.
  for (const auto& b : bindings_)
    if (b.Column == column) return b.W;
  return nullptr;
}

void TRecordDialog::SetEnabled(const std::string& column, bool enabled) {
  if (QWidget* w = Control(column)) w->setEnabled(enabled);
}

void TRecordDialog::Load() {
  // loading_ makes Changed ignore the signals fired while the controls are filled.
  loading_ = true;
  for (const auto& b : bindings_) {
    const Variant v = editor_.Get(b.Column);
    // NULL loads as empty text, so edits clear, boxes uncheck and lists find no match.
    const QString text = v.IsEmpty() ? QString() : QString::fromStdString(v.AsString());
    switch (b.K) {
      case Kind::Edit:
        static_cast<QLineEdit*>(b.W)->setText(text);
        break;
      case Kind::Memo:
        static_cast<QPlainTextEdit*>(b.W)->setPlainText(text);
        break;
      case Kind::Check:
        static_cast<QCheckBox*>(b.W)->setChecked(text == "Y");
        break;
      case Kind::List: {
        auto* c = static_cast<QComboBox*>(b.W);
        QString value = text;
        // DBMASK items hold MaskText strings, so the integer is converted before matching, for
        // example 255 becomes "$000000ff".
        if (b.Column == "DBMASK" && !v.IsEmpty()) value = MaskText(v.AsInteger());
        const int i = c->findData(value);
        // Items are matched by data. With no match, an editable list shows the raw value as text
        // and a fixed list clears its selection.
        if (i >= 0)
          c->setCurrentIndex(i);
        else if (c->isEditable())
          c->setEditText(value);
        else
          c->setCurrentIndex(-1);
        break;
      }
    }
  }
  loading_ = false;
  // OnChange runs once, after every control holds its loaded value, so it sees a consistent state.
  if (OnChange) OnChange();
  // Typing starts in the first control that takes it, not on a button.
  for (const auto& b : bindings_) {
    if (b.W->isEnabled() && b.W->focusPolicy() != Qt::NoFocus) {
      b.W->setFocus();
      break;
    }
  }
}

void TRecordDialog::Store() {
  for (const auto& b : bindings_) {
    QString text;
    switch (b.K) {
      case Kind::Edit: {
        auto* e = static_cast<QLineEdit*>(b.W);
        // Read-only edits are skipped, so display-only columns are never written back.
        if (e->isReadOnly()) continue;
        text = e->text();
        break;
      }
      case Kind::Memo:
        text = static_cast<QPlainTextEdit*>(b.W)->toPlainText();
        break;
      case Kind::Check:
        text = static_cast<QCheckBox*>(b.W)->isChecked() ? "Y" : "N";
        break;
      case Kind::List: {
        auto* c = static_cast<QComboBox*>(b.W);
        const int i = c->currentIndex();
        // A fixed list stores the selected item's data, or empty text when nothing is selected. An
        // editable list stores the typed text, unless that text equals the selected item's text,
        // in which case it stores the item's data. Example: an item "Table" with data "T" stores
        // "T", while typing "X" stores "X".
        text = c->isEditable() ? c->currentText() : i >= 0 ? c->itemData(i).toString() : QString();
        if (c->isEditable() && i >= 0 && c->itemText(i) == c->currentText())
          text = c->itemData(i).toString();
        break;
      }
    }
    // Every bound column except read-only edits is written, whether or not it changed.
    editor_.SetText(b.Column, text.toStdString());
  }
}

void TRecordDialog::Changed() {
  if (!loading_ && OnChange) OnChange();
}

void TRecordDialog::accept() {
  try {
    // Any std::exception from Store or Post is shown as an error. The dialog then stays open with
    // the entered values.
    Store();
    editor_.Post();
  } catch (const std::exception& e) {
    QMessageBox::critical(this, windowTitle(), QString::fromStdString(e.what()));
    return;
  }
  QDialog::accept();
}

}  // namespace tandor::manager
