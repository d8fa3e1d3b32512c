/*
 * Shows the lookup rows in a modal list, marks the rows whose ids appear in the current text, and
 * on OK turns the marked rows back into text. The current text is read with ParseIntList and the
 * result is written with ui::JoinIds. Multi-select lookups mark rows with check boxes,
 * single-select ones with the current row. Cancel returns no value, so the caller can tell
 * "unchanged" from an empty selection.
 */
#include "LookupDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "FieldControls.h"
#include "TaskSettings.h"

namespace tandor::gui {

std::optional<QString> SelectIds(QWidget* Parent, const ui::TLookup& Lookup,
                                 const std::vector<ui::TLookupRow>& Rows, const QString& Current) {
  QDialog d(Parent);
  d.setWindowTitle("Select item(s)");
  NameControl(&d, "TLookupDlg", d.windowTitle());
  auto* top = new QVBoxLayout(&d);
  auto* list = new QTreeWidget;
  NameControl(list, "ListBox", "Items");
  list->setRootIsDecorated(false);
  list->setAllColumnsShowFocus(true);
  QStringList headers;
  for (const auto& c : Lookup.Captions) headers << FromStd(c);
  list->setHeaderLabels(headers);
  // Current is parsed once; has() then scans it for each row, so only rows whose id is in the
  // parsed list start marked.
  const std::vector<int32_t> current = ParseIntList(ToStd(Current));
  auto has = [&](int32_t id) {
    return std::find(current.begin(), current.end(), id) != current.end();
  };
  for (const auto& r : Rows) {
    auto* item = new QTreeWidgetItem(list);
    item->setText(0, QString::number(r.Id));
    // The id is also kept as an int in UserRole, so the result is read from the item data rather
    // than parsed back from the column text.
    item->setData(0, Qt::UserRole, r.Id);
    for (size_t i = 0; i < r.Names.size(); ++i)
      item->setText(static_cast<int>(i + 1), FromStd(r.Names[i]));
    if (Lookup.MultiSelect)
      item->setCheckState(0, has(r.Id) ? Qt::Checked : Qt::Unchecked);
    else if (has(r.Id) && !list->currentItem())
      list->setCurrentItem(item);
  }
  // A column whose caption contains "Id" gets a fixed width of 70; every other column fits its
  // contents.
  for (int c = 0; c < list->columnCount(); ++c) {
    if (headers[c].contains("Id"))
      list->setColumnWidth(c, 70);
    else
      list->resizeColumnToContents(c);
  }
  top->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  NameControl(buttons->button(QDialogButtonBox::Ok), "OKBtn", "OK");
  top->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
  // In multi-select mode a double-click toggles the row's check; in single-select mode it accepts
  // the dialog with the current row.
  QObject::connect(list, &QTreeWidget::itemDoubleClicked, &d, [&](QTreeWidgetItem* item) {
    if (Lookup.MultiSelect)
      item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    else
      d.accept();
  });
  d.resize(460, 320);
  if (d.exec() != QDialog::Accepted) return std::nullopt;
  std::vector<int32_t> ids;
  // Ids are collected in list order, not in the order of Current; with nothing marked the list
  // passed to JoinIds is empty.
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list->topLevelItem(i);
    if (Lookup.MultiSelect ? item->checkState(0) == Qt::Checked : item == list->currentItem())
      ids.push_back(item->data(0, Qt::UserRole).toInt());
  }
  return FromStd(ui::JoinIds(ids));
}

}  // namespace tandor::gui
