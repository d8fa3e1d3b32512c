#pragma once
// One table page of the server window (log, manual log or transfer table
// of the selected task's database): a grid, a navigator and, for the log
// tables, the detail pages of the current change.
#include <QWidget>
#include <functional>

#include "TablePages.h"

class QLabel;
class QPlainTextEdit;
class QTableWidget;
class QTabWidget;
class QToolButton;

namespace tandor::gui {

class TTablePage : public QWidget {
  Q_OBJECT
 public:
  using TTaskFn = std::function<TTandorTask*()>;
  TTablePage(ui::TTableKind Kind, TTaskFn Task, QWidget* Parent = nullptr);

  // Reads the table again (the navigator's refresh).
  void Refresh();
  void Clear();
  QTableWidget* Grid() const { return grid_; }

 private:
  void ShowDetails();
  void DeleteCurrent();
  void ManToLog();
  // Schema and sequence id of the current row; false without one.
  bool CurrentKey(int32_t& SchemaId, int64_t& SeqId) const;
  void Fail(const std::exception& E);

  ui::TTableKind kind_;
  TTaskFn task_;
  ui::TTableData data_;
  QTableWidget* grid_ = nullptr;
  QTabWidget* details_ = nullptr;
  QTableWidget* fields_ = nullptr;
  QTableWidget* extFiles_ = nullptr;
  QPlainTextEdit* description_ = nullptr;
  QPlainTextEdit* conflict_ = nullptr;
  QLabel* status_ = nullptr;
};

// Text from a database: UTF-8 when the connection's character set is UTF8,
// otherwise Latin-1, so every byte survives.
QString DbText(const std::string& Bytes, bool Utf8);
void FillGrid(QTableWidget* Grid, const ui::TTableData& Data);

}  // namespace tandor::gui
