/*
 * Shows one table of the current task's database in a grid. Refresh reads the rows into data_,
 * through a TTableSession on the transfer page and with ReadTablePage on the log pages. Fill
 * copies data_ into the grid, restores the current row and calls ShowDetails, which reads the
 * detail panes for that row's key. The task is fetched again through task_ on each call, and a
 * missing task empties the page. The filling_ flag marks grid changes made by code, so the
 * cell-move and item-change handlers ignore them.
 */
#include "TablePage.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSplitter>
#include <QSyntaxHighlighter>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "FieldControls.h"
#include "SettingsFields.h"
#include "Task.h"

namespace tandor::gui {

namespace {

// Tags, attribute names and values of the conflict report.
class TXmlHighlighter : public QSyntaxHighlighter {
 public:
  using QSyntaxHighlighter::QSyntaxHighlighter;

 protected:
  // Runs three patterns in turn: tags, then attribute names, then quoted values. A later format
  // overwrites an earlier one where they overlap, so text like "<a" inside a quoted value is
  // painted as a value. The attribute pattern's lookahead colours only the name, not the '='. The
  // patterns are static, so they are compiled once.
  void highlightBlock(const QString& Text) override {
    static const QRegularExpression tag("</?[A-Za-z_][\\w.-]*|/?>");
    static const QRegularExpression attr("\\b[A-Za-z_][\\w.-]*(?==)");
    static const QRegularExpression value("\"[^\"]*\"");
    QTextCharFormat t, a, v;
    t.setForeground(Qt::darkBlue);
    t.setFontWeight(QFont::Bold);
    a.setForeground(Qt::darkRed);
    v.setForeground(Qt::darkGreen);
    for (auto [re, f] : {std::pair{&tag, &t}, std::pair{&attr, &a}, std::pair{&value, &v}})
      for (auto it = re->globalMatch(Text); it.hasNext();) {
        const auto m = it.next();
        setFormat(m.capturedStart(), m.capturedLength(), *f);
      }
  }
};

// Every grid starts read-only, with single whole-row selection, rows one font line plus 6 pixels
// high and no row numbers. The transfer page loosens the editing and selection settings
// afterwards.
QTableWidget* MakeGrid(const QString& name) {
  auto* g = new QTableWidget;
  NameControl(g, name);
  g->setEditTriggers(QAbstractItemView::NoEditTriggers);
  g->setSelectionBehavior(QAbstractItemView::SelectRows);
  g->setSelectionMode(QAbstractItemView::SingleSelection);
  g->verticalHeader()->setDefaultSectionSize(g->fontMetrics().height() + 6);
  g->verticalHeader()->hide();
  return g;
}

}  // namespace

// With Latin-1 each byte becomes one code point, so any byte string converts and converts back
// unchanged.
QString DbText(const std::string& Bytes, bool Utf8) {
  return Utf8 ? QString::fromUtf8(Bytes.data(), static_cast<qsizetype>(Bytes.size()))
              : QString::fromLatin1(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

// Latin-1 conversion turns characters above U+00FF into '?'. CellEdited reads the result back
// through DbText to detect this.
std::string DbBytes(const QString& Text, bool Utf8) {
  const QByteArray b = Utf8 ? Text.toUtf8() : Text.toLatin1();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// clear() drops all items and headers before the sizes are set. A row shorter than Columns leaves
// its trailing cells without items. A null value and an empty string both show as empty text.
// Items can be selected but not edited; Fill adds editing afterwards.
void FillGrid(QTableWidget* Grid, const ui::TTableData& Data) {
  Grid->clear();
  Grid->setColumnCount(static_cast<int>(Data.Columns.size()));
  Grid->setRowCount(static_cast<int>(Data.Rows.size()));
  QStringList headers;
  for (const auto& c : Data.Columns) headers << FromStd(c);
  Grid->setHorizontalHeaderLabels(headers);
  for (int r = 0; r < static_cast<int>(Data.Rows.size()); ++r)
    for (int c = 0; c < static_cast<int>(Data.Rows[r].size()); ++c) {
      const auto& v = Data.Rows[r][c];
      auto* item = new QTableWidgetItem(v ? DbText(*v, Data.Utf8) : QString());
      item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
      Grid->setItem(r, c, item);
    }
  // A column is hidden only when Kinds has an entry for it that is not shown. Columns past the end
  // of Kinds stay visible.
  for (int c = 0; c < Grid->columnCount(); ++c)
    Grid->setColumnHidden(c, c < static_cast<int>(Data.Kinds.size()) && !Data.Kinds[c].Shown());
  // The first column 20 characters wide, none wider than 60.
  const int ch = Grid->fontMetrics().horizontalAdvance('0');
  // Worked example, with '0' 7 pixels wide: column 0 becomes 140 pixels whatever its content, a
  // 600-pixel column is cut to 420, and a 50-pixel column keeps 50.
  Grid->resizeColumnsToContents();
  for (int c = 0; c < Grid->columnCount(); ++c)
    Grid->setColumnWidth(c, c == 0 ? 20 * ch : std::min(Grid->columnWidth(c), 60 * ch));
}

// The grid's object name follows the kind. The transfer grid edits single cells on double click or
// typing, and every change goes to CellEdited. It has no detail panes, so details_, fields_,
// extFiles_, description_ and conflict_ stay null, and the methods test them before use. The log
// grids sit above the detail tabs in a 3:2 splitter.
TTablePage::TTablePage(ui::TTableKind Kind, TTaskFn Task, QWidget* Parent)
    : QWidget(Parent), kind_(Kind), task_(std::move(Task)) {
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(2, 2, 2, 2);
  const char* gridName = Kind == ui::TTableKind::ReplLog  ? "ReplLogGrid"
                         : Kind == ui::TTableKind::ManLog ? "ReplManGrid"
                                                          : "TransferGrid";
  grid_ = MakeGrid(gridName);
  if (Kind == ui::TTableKind::Transfer) {
    grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
    connect(grid_, &QTableWidget::itemChanged, this, &TTablePage::CellEdited);
    top->addWidget(grid_);
  } else {
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(grid_);
    details_ = new QTabWidget;
    NameControl(details_, Kind == ui::TTableKind::ReplLog ? "LogDetails" : "ManDetails");
    fields_ = MakeGrid("FieldsGrid");
    extFiles_ = MakeGrid("ExtFilesGrid");
    details_->addTab(fields_, "Fields");
    details_->addTab(extFiles_, "Ext files");
    if (Kind == ui::TTableKind::ManLog) {
      description_ = new QPlainTextEdit;
      description_->setReadOnly(true);
      NameControl(description_, "Description", "Description");
      details_->addTab(description_, "Description");
      conflict_ = new QPlainTextEdit;
      conflict_->setReadOnly(true);
      conflict_->setLineWrapMode(QPlainTextEdit::NoWrap);
      conflict_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
      NameControl(conflict_, "ConflictXML", "Conflict report");
      // The highlighter is parented to the report's document and lives with it.
      new TXmlHighlighter(conflict_->document());
      details_->addTab(conflict_, "Conflict");
    }
    split->addWidget(details_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    top->addWidget(split);
  }
  status_ = new QLabel;
  NameControl(status_, "TableStatus", "Table status");
  status_->setWordWrap(true);
  top->addWidget(status_);
  // Code-driven moves are ignored. Details are re-read only when the row changes, so moving across
  // columns of one row reads nothing, but any move emits Changed.
  connect(grid_, &QTableWidget::currentCellChanged, this, [this](int row, int, int previous) {
    if (filling_) return;
    if (row != previous) ShowDetails();
    emit Changed();
  });
}

// The session is released in the body, before the other members and the child widgets are
// destroyed.
TTablePage::~TTablePage() { session_.reset(); }

int TTablePage::RowCount() const { return static_cast<int>(data_.Rows.size()); }

// Returns -1 when the grid has no current row or its row lies outside data_.
int TTablePage::CurrentRow() const {
  const int r = grid_->currentRow();
  return r >= 0 && r < RowCount() ? r : -1;
}

// The grid is emptied under filling_, so the cell-move handler does not load details for a
// vanishing row. The detail grids keep their columns. The session is left as it is, and Changed is
// not emitted; callers emit it.
void TTablePage::Clear() {
  data_ = {};
  filling_ = true;
  grid_->clear();
  grid_->setRowCount(0);
  grid_->setColumnCount(0);
  filling_ = false;
  if (fields_) fields_->setRowCount(0);
  if (extFiles_) extFiles_->setRowCount(0);
  if (description_) description_->clear();
  if (conflict_) conflict_->clear();
  status_->clear();
  modified_ = false;
}

void TTablePage::Leave() {
  // The transfer transaction commits, edits included, as leaving the page
  // always has.
  session_.reset();
  Clear();
  // Clear does not emit, so Leave announces the empty page itself.
  emit Changed();
}

// The message goes to the status line and, when a task is still available, into that task's error
// log.
void TTablePage::Fail(const std::exception& E) {
  status_->setText(QString::fromStdString(E.what()));
  if (TTandorTask* t = task_()) t->LogError(t->TaskMessage(E.what()));
}

// keep is read before the rebuild clears the current cell. setFlags raises itemChanged, and
// filling_ keeps that from reaching CellEdited as an edit. The loop condition skips editable
// columns that data_ lacks. Example: row 7 was current and 5 rows are read, so row 4 becomes
// current; with no current row (-1), row 0 does. ShowDetails runs even with no rows, to empty the
// panes.
void TTablePage::Fill() {
  const int keep = grid_->currentRow();
  filling_ = true;
  FillGrid(grid_, data_);
  if (CanEdit())
    for (const std::string& name : ui::kTransferEditableColumns) {
      const int c = data_.Column(name);
      for (int r = 0; c >= 0 && r < grid_->rowCount(); ++r)
        grid_->item(r, c)->setFlags(grid_->item(r, c)->flags() | Qt::ItemIsEditable);
    }
  filling_ = false;
  status_->setText(QString("%1 rows").arg(data_.Rows.size()));
  if (!data_.Rows.empty()) MoveTo(std::clamp(keep, 0, RowCount() - 1));
  ShowDetails();
  emit Changed();
}

// Without a task the page is left. The transfer page reuses a valid session, restarting it, or
// opens a new one; the log pages read directly without a session.
void TTablePage::Refresh() {
  TTandorTask* task = task_();
  if (!task) {
    Leave();
    return;
  }
  try {
    if (CanEdit()) {
      if (session_ && session_->Valid())
        session_->Restart();
      else
        session_ = std::make_unique<ui::TTableSession>(*task, kind_);
      data_ = session_->Read();
    } else {
      data_ = ui::ReadTablePage(*task, kind_);
    }
    modified_ = false;
    Fill();
  } catch (const std::exception& e) {
    // Opening failed: the page lets go of the task's connection.
    session_.reset();
    Clear();
    Fail(e);
    emit Changed();
  }
}

// Rows outside 0..RowCount()-1 are ignored, so Prior on the first row and Next on the last do
// nothing. The current column is kept unless there is none or it is hidden; then the first visible
// column is used.
void TTablePage::MoveTo(int Row) {
  if (Row < 0 || Row >= RowCount()) return;
  int column = grid_->currentColumn();
  if (column < 0 || grid_->isColumnHidden(column))
    for (column = 0; column < grid_->columnCount() && grid_->isColumnHidden(column);) ++column;
  grid_->setCurrentCell(Row, column);
}

void TTablePage::First() { MoveTo(0); }
// With no current row, Prior asks for row -2 and is ignored, while Next moves to row 0.
void TTablePage::Prior() { MoveTo(CurrentRow() - 1); }
void TTablePage::Next() { MoveTo(CurrentRow() + 1); }
void TTablePage::Last() { MoveTo(RowCount() - 1); }

// Needs both SCHEMAID and SEQID columns and non-null values in the current row. The texts are
// parsed with std::stoi and std::stoll.
bool TTablePage::CurrentKey(int32_t& SchemaId, int64_t& SeqId) const {
  const int row = CurrentRow();
  const int s = data_.Column("SCHEMAID"), q = data_.Column("SEQID");
  if (row < 0 || s < 0 || q < 0) return false;
  const auto& r = data_.Rows[row];
  if (!r[s] || !r[q]) return false;
  SchemaId = std::stoi(*r[s]);
  SeqId = std::stoll(*r[q]);
  return true;
}

// Every pane is emptied first, so a row without a key, or a failed read, leaves empty panes. The
// transfer page has no details. The fields and external files are read from the database for each
// newly current row.
void TTablePage::ShowDetails() {
  if (!details_) return;
  fields_->setRowCount(0);
  extFiles_->setRowCount(0);
  if (description_) description_->clear();
  if (conflict_) conflict_->clear();
  int32_t schema = 0;
  int64_t seq = 0;
  TTandorTask* task = task_();
  if (!task || !CurrentKey(schema, seq)) return;
  try {
    FillGrid(fields_, ui::ReadLogFields(*task, schema, seq));
    FillGrid(extFiles_, ui::ReadExtFiles(*task, schema, seq));
    // CurrentKey succeeded, so CurrentRow() is a valid index here.
    const auto& row = data_.Rows[CurrentRow()];
    if (description_) {
      const int d = data_.Column("DESCRIPTION");
      description_->setPlainText(d >= 0 && row[d] ? DbText(*row[d], data_.Utf8) : QString());
    }
    if (conflict_) {
      // The engine writes the report's strings as UTF-8, whatever the
      // database's character set.
      const int c = data_.Column("CONFLICT");
      conflict_->setPlainText(c >= 0 && row[c] ? QString::fromStdString(ui::ConflictXml(*row[c]))
                                               : QString());
    }
  } catch (const std::exception& e) {
    Fail(e);
  }
}

// Edits are ignored while the grid is being filled, without a session, or for cells outside data_.
// Empty text means NULL. An edit that leaves the stored bytes unchanged, or puts empty text over
// NULL, writes nothing. Example: typing "€" into a Latin-1 database yields "?", which reads back
// as different text, so it is refused before anything is written.
void TTablePage::CellEdited(QTableWidgetItem* Item) {
  if (filling_ || !session_ || !Item) return;
  const int r = Item->row(), c = Item->column();
  if (r < 0 || r >= RowCount() || c < 0 || c >= static_cast<int>(data_.Columns.size())) return;
  const QString text = Item->text();
  std::optional<std::string> value;
  if (!text.isEmpty()) value = DbBytes(text, data_.Utf8);
  if (value == data_.Rows[r][c]) return;
  try {
    if (value && !data_.Utf8 && DbText(*value, false) != text)
      throw ui::ESettingsError("\"" + ToStd(text) +
                               "\" has characters the database's character set cannot hold");
    // Only the edited column is sent, with data_ and the row index; data_ is updated after the
    // write succeeds.
    session_->UpdateTransfer(data_, static_cast<size_t>(r), {{data_.Columns[c], value}});
    data_.Rows[r][c] = value;
    modified_ = true;
    status_->setText("Changed; Post edit commits, Cancel edit rolls back");
  } catch (const std::exception& e) {
    // Nothing was written: the cell shows the stored value again.
    filling_ = true;
    const auto& old = data_.Rows[r][c];
    Item->setText(old ? DbText(*old, data_.Utf8) : QString());
    filling_ = false;
    const QString message = QString::fromStdString(e.what());
    status_->setText(message);
    // The box waits until the edit has returned: its event loop may empty
    // the grid (the page left, the tasks reloaded) under the item and the
    // editor that are still being written.
    QMetaObject::invokeMethod(
        this, [this, message] { QMessageBox::warning(this, "Transfer table", message); },
        Qt::QueuedConnection);
  }
  // Changed is emitted after a write and after a refused edit, but not on the early returns.
  emit Changed();
}

// Commits through the session without reading the rows again; the grid keeps the values already
// shown. On failure modified_ stays set.
void TTablePage::Post() {
  if (!session_) return;
  try {
    session_->Post();
    modified_ = false;
    status_->setText(QString("%1 rows; changes committed").arg(RowCount()));
  } catch (const std::exception& e) {
    Fail(e);
  }
  emit Changed();
}

// After the rollback the rows are read again, so the grid shows the stored values. On success Fill
// emits Changed, so only the failure path emits it here.
void TTablePage::Cancel() {
  if (!session_) return;
  try {
    session_->Cancel();
    data_ = session_->Read();
    modified_ = false;
    Fill();
  } catch (const std::exception& e) {
    Fail(e);
    emit Changed();
  }
}

void TTablePage::DeleteCurrent() {
  int32_t schema = 0;
  int64_t seq = 0;
  TTandorTask* task = task_();
  if (!task || !CanDelete() || !CurrentKey(schema, seq)) return;
  // The task's Serial is recorded before the modal question so a reloaded task can be recognised
  // afterwards.
  const uint64_t serial = task->Serial;
  if (QMessageBox::question(this, "Delete",
                            QString("Delete change %1 of schema %2?").arg(seq).arg(schema)) !=
      QMessageBox::Yes)
    return;
  // While the question was open the page may have been left or its task
  // reloaded: only the row still shown is deleted.
  int32_t shownSchema = 0;
  int64_t shownSeq = 0;
  task = task_();
  if (!task || task->Serial != serial || !CurrentKey(shownSchema, shownSeq) ||
      shownSchema != schema || shownSeq != seq)
    return;
  try {
    ui::DeleteLogRow(*task, kind_, schema, seq);
  } catch (const std::exception& e) {
    Fail(e);
    return;
  }
  // Reads the table again so the deleted row disappears.
  Refresh();
}

// Only the manual log page allows this. It calls ui::ManToLog with the current row's key, then
// reads the page again. A failure is reported and nothing is re-read.
void TTablePage::ManToLog() {
  int32_t schema = 0;
  int64_t seq = 0;
  TTandorTask* task = task_();
  if (!task || !CanInsert() || !CurrentKey(schema, seq)) return;
  try {
    ui::ManToLog(*task, schema, seq);
  } catch (const std::exception& e) {
    Fail(e);
    return;
  }
  Refresh();
}

}  // namespace tandor::gui
