#include "TablePage.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSplitter>
#include <QSyntaxHighlighter>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "FieldControls.h"
#include "Task.h"

namespace tandor::gui {

namespace {

// Tags, attribute names and values of the conflict report.
class TXmlHighlighter : public QSyntaxHighlighter {
 public:
  using QSyntaxHighlighter::QSyntaxHighlighter;

 protected:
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

QString DbText(const std::string& Bytes, bool Utf8) {
  return Utf8 ? QString::fromUtf8(Bytes.data(), static_cast<qsizetype>(Bytes.size()))
              : QString::fromLatin1(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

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
      if (!v) item->setForeground(Qt::gray);
      Grid->setItem(r, c, item);
    }
  // The first column 20 characters wide, none wider than 60.
  const int ch = Grid->fontMetrics().horizontalAdvance('0');
  Grid->resizeColumnsToContents();
  for (int c = 0; c < Grid->columnCount(); ++c)
    Grid->setColumnWidth(c, c == 0 ? 20 * ch : std::min(Grid->columnWidth(c), 60 * ch));
}

TTablePage::TTablePage(ui::TTableKind Kind, TTaskFn Task, QWidget* Parent)
    : QWidget(Parent), kind_(Kind), task_(std::move(Task)) {
  auto* top = new QVBoxLayout(this);
  auto* nav = new QHBoxLayout;
  nav->setObjectName("DBNavigator1");
  auto button = [&](const char* name, const QString& text, const QString& hint) {
    auto* b = new QToolButton;
    b->setText(text);
    b->setToolTip(hint);
    NameControl(b, name, hint);
    nav->addWidget(b);
    return b;
  };
  connect(button("RefreshButton", "Refresh", "Refresh data (restart transaction)"),
          &QToolButton::clicked, this, &TTablePage::Refresh);
  if (Kind != ui::TTableKind::Transfer)
    connect(button("DeleteButton", "Delete", "Delete record"), &QToolButton::clicked, this,
            &TTablePage::DeleteCurrent);
  if (Kind == ui::TTableKind::ManLog)
    connect(button("InsertButton", "To log", "Insert record to REPL$LOG and delete from REPL$MAN"),
            &QToolButton::clicked, this, &TTablePage::ManToLog);
  status_ = new QLabel;
  NameControl(status_, "TableStatus", "Table status");
  nav->addWidget(status_, 1);
  top->addLayout(nav);

  const char* gridName = Kind == ui::TTableKind::ReplLog  ? "ReplLogGrid"
                         : Kind == ui::TTableKind::ManLog ? "ReplManGrid"
                                                          : "TransferGrid";
  grid_ = MakeGrid(gridName);
  if (Kind == ui::TTableKind::Transfer) {
    top->addWidget(grid_);
    return;
  }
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
    conflict_->setFont(QFont("Monospace"));
    NameControl(conflict_, "ConflictXML", "Conflict report");
    new TXmlHighlighter(conflict_->document());
    details_->addTab(conflict_, "Conflict");
  }
  split->addWidget(details_);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  top->addWidget(split);
  connect(grid_, &QTableWidget::currentCellChanged, this, [this] { ShowDetails(); });
}

void TTablePage::Clear() {
  data_ = {};
  grid_->clear();
  grid_->setRowCount(0);
  grid_->setColumnCount(0);
  if (fields_) fields_->setRowCount(0);
  if (extFiles_) extFiles_->setRowCount(0);
  if (description_) description_->clear();
  if (conflict_) conflict_->clear();
  status_->clear();
}

void TTablePage::Fail(const std::exception& E) {
  status_->setText(QString::fromStdString(E.what()));
  if (TTandorTask* t = task_()) t->LogError(t->TaskMessage(E.what()));
}

void TTablePage::Refresh() {
  Clear();
  TTandorTask* task = task_();
  if (!task) return;
  try {
    data_ = ui::ReadTablePage(*task, kind_);
    FillGrid(grid_, data_);
    status_->setText(QString("%1 rows").arg(data_.Rows.size()));
    if (!data_.Rows.empty()) grid_->setCurrentCell(0, 0);
  } catch (const std::exception& e) {
    Fail(e);
  }
}

bool TTablePage::CurrentKey(int32_t& SchemaId, int64_t& SeqId) const {
  const int row = grid_->currentRow();
  const int s = data_.Column("SCHEMAID"), q = data_.Column("SEQID");
  if (row < 0 || row >= static_cast<int>(data_.Rows.size()) || s < 0 || q < 0) return false;
  const auto& r = data_.Rows[row];
  if (!r[s] || !r[q]) return false;
  SchemaId = std::stoi(*r[s]);
  SeqId = std::stoll(*r[q]);
  return true;
}

void TTablePage::ShowDetails() {
  if (!details_) return;
  int32_t schema = 0;
  int64_t seq = 0;
  TTandorTask* task = task_();
  if (!task || !CurrentKey(schema, seq)) return;
  try {
    FillGrid(fields_, ui::ReadLogFields(*task, schema, seq));
    FillGrid(extFiles_, ui::ReadExtFiles(*task, schema, seq));
    const auto& row = data_.Rows[grid_->currentRow()];
    if (description_) {
      const int d = data_.Column("DESCRIPTION");
      description_->setPlainText(d >= 0 && row[d] ? DbText(*row[d], data_.Utf8) : QString());
    }
    if (conflict_) {
      const int c = data_.Column("CONFLICT");
      conflict_->setPlainText(c >= 0 && row[c] ? QString::fromStdString(ui::ConflictXml(*row[c]))
                                               : QString());
    }
  } catch (const std::exception& e) {
    Fail(e);
  }
}

void TTablePage::DeleteCurrent() {
  int32_t schema = 0;
  int64_t seq = 0;
  TTandorTask* task = task_();
  if (!task || !CurrentKey(schema, seq)) return;
  if (QMessageBox::question(this, "Delete",
                            QString("Delete change %1 of schema %2?").arg(seq).arg(schema)) !=
      QMessageBox::Yes)
    return;
  try {
    ui::DeleteLogRow(*task, kind_, schema, seq);
  } catch (const std::exception& e) {
    Fail(e);
    return;
  }
  Refresh();
}

void TTablePage::ManToLog() {
  int32_t schema = 0;
  int64_t seq = 0;
  TTandorTask* task = task_();
  if (!task || !CurrentKey(schema, seq)) return;
  try {
    ui::ManToLog(*task, schema, seq);
  } catch (const std::exception& e) {
    Fail(e);
    return;
  }
  Refresh();
}

}  // namespace tandor::gui
