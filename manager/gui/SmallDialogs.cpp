/*
 * Builds the editor's small modal dialogs, each ending in the same OK, Cancel and Help box. The
 * order-by dialog keeps its state in a TSortList: Show rebuilds the tree from it, and ReadChecks
 * copies the tree's check marks back. The move commands do both around a reorder, so marks are
 * kept. The options dialog turns an option word into one check box per bit and groups the boxes by
 * group caption. After each click it works out again which boxes are enabled, from the bits
 * currently checked.
 */
#include "SmallDialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "HelpFiles.h"
#include "ManagerAbout.h"

namespace tandor::manager {

namespace {

// Gives the button the same object and accessible name and returns it, so calls can be chained.
QPushButton* Named(QPushButton* b, const QString& name) {
  b->setObjectName(name);
  b->setAccessibleName(name);
  return b;
}

// OK, Cancel and Help, which opens a section of the help page.
QDialogButtonBox* StandardButtons(QDialog* d, const QString& helpSection) {
  auto* box = new QDialogButtonBox(d);
  // OK is the default button, so Enter accepts the dialog.
  Named(box->addButton("OK", QDialogButtonBox::AcceptRole), "OKBtn")->setDefault(true);
  Named(box->addButton("Cancel", QDialogButtonBox::RejectRole), "CancelBtn");
  Named(box->addButton("&Help", QDialogButtonBox::HelpRole), "HelpBtn");
  QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
  // The lambda copies the section name, so each dialog opens its own help section.
  QObject::connect(box, &QDialogButtonBox::helpRequested, d,
                   [d, helpSection] { gui::OpenHelp(d, ManagerHelpTopic(helpSection)); });
  return box;
}

}  // namespace

// ------------------------------------------------------------ order by

TSortDlg::TSortDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Order by");
  setObjectName("SortDlg");
  view_ = new QTreeWidget(this);
  view_->setObjectName("ListBox");
  view_->setAccessibleName("ListBox");
  view_->setHeaderLabels({"Fields"});
  view_->setColumnWidth(0, 150);
  view_->setRootIsDecorated(false);
  view_->setSortingEnabled(false);
  view_->setAllColumnsShowFocus(true);
  // The filter catches Ctrl+Up and Ctrl+Down on the list; see eventFilter.
  view_->installEventFilter(this);
  auto* up = Named(new QPushButton("Move up", this), "MoveUp");
  auto* down = Named(new QPushButton("Move down", this), "MoveDown");
  connect(up, &QPushButton::clicked, this, &TSortDlg::MoveUp);
  connect(down, &QPushButton::clicked, this, &TSortDlg::MoveDown);
  // Every check-mark click goes straight into list_.
  connect(view_, &QTreeWidget::itemChanged, this, [this] { ReadChecks(); });
  auto* side = new QVBoxLayout;
  side->addWidget(up);
  side->addWidget(down);
  side->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addWidget(view_, 1);
  top->addLayout(side);
  auto* v = new QVBoxLayout(this);
  v->addLayout(top, 1);
  v->addWidget(StandardButtons(this, "order-by"));
  resize(320, 300);
}

void TSortDlg::SetColumns(const QString& captions) {
  // Each change of columns rebuilds the tree and selects its first row.
  list_.SetColumns(captions.toStdString());
  Show(0);
}

void TSortDlg::SetSortString(const QString& text) {
  list_.SetSortString(text.toStdString());
  Show(0);
}

QString TSortDlg::GetSortString() {
  // Reads the tree first, so the string matches the marks as shown.
  ReadChecks();
  return QString::fromStdString(list_.GetSortString());
}

void TSortDlg::Show(int select) {
  // Blocks itemChanged while the tree is rebuilt, so ReadChecks does not run against a half-filled
  // tree.
  const QSignalBlocker block(view_);
  view_->clear();
  for (const auto& item : list_.Items()) {
    auto* w = new QTreeWidgetItem(view_, {QString::fromStdString(item.Caption)});
    w->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    w->setCheckState(0, item.Checked ? Qt::Checked : Qt::Unchecked);
  }
  // An index out of range leaves no current item.
  if (select >= 0 && select < view_->topLevelItemCount())
    view_->setCurrentItem(view_->topLevelItem(select));
}

void TSortDlg::ReadChecks() {
  for (int i = 0; i < view_->topLevelItemCount(); ++i)
    list_.SetChecked(i, view_->topLevelItem(i)->checkState(0) == Qt::Checked);
}

void TSortDlg::MoveUp() {
  // Copies the marks into list_ before it reorders, because Show then rebuilds the tree from list_
  // alone.
  ReadChecks();
  const int i = view_->indexOfTopLevelItem(view_->currentItem());
  // The tree is rebuilt only when list_ reports a move. Show(i - 1) keeps the moved row selected,
  // e.g. moving row 2 up selects row 1.
  if (i >= 0 && list_.MoveUp(i)) Show(i - 1);
}

void TSortDlg::MoveDown() {
  ReadChecks();
  const int i = view_->indexOfTopLevelItem(view_->currentItem());
  if (i >= 0 && list_.MoveDown(i)) Show(i + 1);
}

bool TSortDlg::eventFilter(QObject* o, QEvent* e) {
  if (o == view_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // Ctrl with Up or Down moves the current row; every other key goes to the default handling.
    if (k->modifiers() & Qt::ControlModifier) {
      if (k->key() == Qt::Key_Up) {
        MoveUp();
        return true;
      }
      if (k->key() == Qt::Key_Down) {
        MoveDown();
        return true;
      }
    }
  }
  return QDialog::eventFilter(o, e);
}

// ------------------------------------------------------------ copy from

TCopyFromDlg::TCopyFromDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Copy from");
  setObjectName("CopyFromDlg");
  auto* grid = new QGridLayout;
  // Each field puts its label on row 0 and its edit on row 1 of its column. The buddy link makes
  // the label's & shortcut focus the edit.
  const auto edit = [&](const QString& label, const QString& name, int col) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    e->setAccessibleName(name);
    auto* l = new QLabel(label, this);
    l->setBuddy(e);
    grid->addWidget(l, 0, col);
    grid->addWidget(e, 1, col);
    return e;
  };
  SchemaId = edit("&SchemaID", "SchemaId", 0);
  GroupId = edit("&GroupID", "GroupId", 1);
  RelationId = edit("&RelationID", "RelationId", 2);
  auto* v = new QVBoxLayout(this);
  v->addLayout(grid);
  v->addWidget(StandardButtons(this, "copy-from"));
}

// ------------------------------------------------------------ options

TOptionsDlg::TOptionsDlg(bool fieldOptions, int fieldType, char targetType, int options,
                         QWidget* parent)
    : QDialog(parent), field_(fieldOptions), fieldType_(fieldType), targetType_(targetType) {
  setWindowTitle(fieldOptions ? "Field conflict options" : "Relation options");
  setObjectName(fieldOptions ? "SchemaFieldsConflictOptionsDialog"
                             : "SchemaRelationsOptionsDialog");
  auto* v = new QVBoxLayout(this);
  QMap<QString, QVBoxLayout*> groups;
  for (const auto& b : fieldOptions ? FieldOptionBoxes() : RelationOptionBoxes()) {
    auto* box = new QCheckBox(QString::fromStdString(b.Caption), this);
    box->setObjectName(QString("Options_%1").arg(b.Bit));
    box->setAccessibleName(box->objectName());
    // A box is checked when its bit is set in options, e.g. options 5 checks the boxes for bits 0
    // and 2.
    box->setChecked(options & (1 << b.Bit));
    connect(box, &QCheckBox::clicked, this, &TOptionsDlg::UpdateEnabled);
    boxes_.emplace_back(b.Bit, box);
    // Boxes without a group go straight into the dialog in list order. Grouped boxes go into a
    // group box that is made for the first box of that group and placed where that box appears.
    if (b.Group.empty()) {
      v->addWidget(box);
      continue;
    }
    const QString g = QString::fromStdString(b.Group);
    if (!groups.contains(g)) {
      auto* gb = new QGroupBox(g, this);
      groups[g] = new QVBoxLayout(gb);
      v->addWidget(gb);
    }
    groups[g]->addWidget(box);
  }
  auto* text = new QLabel(
      fieldOptions
          ? "Field conflict occurs if target field value does not match old (or new) source field "
            "value. It means probably that target record was changed since last replication or "
            "synchronization. It's not valuable for primary key checking, they must match to find "
            "corresponding record. Extending conflict checking must be enabled in replication "
            "server."
          : "If inserted record already exists then insert operation is changed to update and if "
            "updated record does not exist then operation is changed to insert. Extending conflict "
            "checking must be enabled in replication server.",
      this);
  text->setWordWrap(true);
  v->addWidget(text);
  v->addWidget(StandardButtons(this, "options"));
  setMinimumWidth(420);
  UpdateEnabled();
}

int TOptionsDlg::Options() const {
  int bits = 0;
  for (const auto& [bit, box] : boxes_)
    if (box->isChecked()) bits |= 1 << bit;
  // The collected bits go through OptionsFromBoxes, together with the same box list that built the
  // dialog.
  return OptionsFromBoxes(field_ ? FieldOptionBoxes() : RelationOptionBoxes(), bits);
}

QCheckBox* TOptionsDlg::Box(int bit) const {
  // Linear search; returns null when no box has that bit.
  for (const auto& [b, box] : boxes_)
    if (b == bit) return box;
  return nullptr;
}

void TOptionsDlg::UpdateEnabled() {
  // The field rule depends on the field type and on the options now checked, the relation rule
  // only on the bit and the target type. The constructor runs this once, so the first view matches
  // the initial options.
  const int now = Options();
  for (const auto& [bit, box] : boxes_)
    box->setEnabled(field_ ? FieldOptionEnabled(bit, fieldType_, now)
                           : RelationOptionEnabled(bit, targetType_));
}

}  // namespace tandor::manager
