#pragma once
// One table page of the server window (log, manual log or transfer table
// of the selected task's database): a grid and, for the log tables, the
// detail pages of the current change. The tool bar's navigator works on
// the page that is shown. The transfer table keeps its transaction open
// while the page is shown; its editable columns are written as they are
// edited, Post commits and Cancel rolls back.
#include <QWidget>
#include <functional>
#include <memory>

#include "TablePages.h"

class QLabel;
class QPlainTextEdit;
class QTableWidget;
class QTableWidgetItem;
class QTabWidget;

namespace tandor::gui {

class TTablePage : public QWidget {
  Q_OBJECT
 public:
  using TTaskFn = std::function<TTandorTask*()>;
  TTablePage(ui::TTableKind Kind, TTaskFn Task, QWidget* Parent = nullptr);
  ~TTablePage() override;

  ui::TTableKind Kind() const { return kind_; }
  QTableWidget* Grid() const { return grid_; }
  const ui::TTableData& Data() const { return data_; }

  // The page is shown: read the table (opening the transfer transaction).
  void Enter() { Refresh(); }
  // The page is left or its task changes: commit and let go of the task's
  // connection; the grid empties.
  void Leave();

  bool CanInsert() const { return kind_ == ui::TTableKind::ManLog; }
  bool CanDelete() const { return kind_ != ui::TTableKind::Transfer; }
  bool CanEdit() const { return kind_ == ui::TTableKind::Transfer; }
  // Edits were written but neither posted nor cancelled.
  bool Modified() const { return modified_; }
  int RowCount() const;
  int CurrentRow() const;

  // The navigator's buttons.
  void First();
  void Prior();
  void Next();
  void Last();
  void Refresh();  // commits, starts a new transaction and reads again
  void DeleteCurrent();
  void ManToLog();
  void Post();
  void Cancel();

 signals:
  // Rows, the current row or the edit state changed.
  void Changed();

 private:
  void Clear();
  void Fill();
  void ShowDetails();
  void CellEdited(QTableWidgetItem* Item);
  // Schema and sequence id of the current row; false without one.
  bool CurrentKey(int32_t& SchemaId, int64_t& SeqId) const;
  void Fail(const std::exception& E);
  void MoveTo(int Row);

  ui::TTableKind kind_;
  TTaskFn task_;
  ui::TTableData data_;
  std::unique_ptr<ui::TTableSession> session_;  // transfer page only
  bool modified_ = false;
  bool filling_ = false;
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
// And back, for what the user typed.
std::string DbBytes(const QString& Text, bool Utf8);
// Fills Grid with Data; columns a grid cannot show (binary) are hidden.
void FillGrid(QTableWidget* Grid, const ui::TTableData& Data);

}  // namespace tandor::gui
