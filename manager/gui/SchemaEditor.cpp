/*
 * Builds and drives the manager's main window. A table of action definitions becomes menus, tool
 * buttons and per-grid shortcuts, and four pages hold the log, the six editor grids, the
 * statistics grids and the schema picture. Opening the configuration database creates a
 * TSchemaEditorModel whose row sets back one TRowSetTableModel per grid. Every command runs
 * through Run, which shows exceptions and then resyncs all grids to their row sets' current
 * records. UpdateActions recomputes enabled actions and rebinds the generic tool buttons from the
 * focused grid, its record bits and the page; focus changes, context menus, page turns and resyncs
 * call it.
 */
#include "SchemaEditor.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "CommandActions.h"
#include "EditorActions.h"
#include "HelpFiles.h"
#include "ManagerAbout.h"
#include "ManagerSettingsDialog.h"
#include "RowSetTableModel.h"
#include "SchemaPictureView.h"
#include "SmallDialogs.h"
#include "TableDialogs.h"
#include "logging/Terminal.h"

namespace tandor::manager {

namespace {

// Name becomes the action's object name and its key in actions_. A non-empty Category marks a grid
// action, and Tag is passed to ComputeEditorActions with the focused grid's record bits.
struct TActionDef {
  const char* Menu;
  const char* Caption;  // "-" separator
  const char* Name;
  const char* Category;
  int Tag;
  const char* Shortcut;
  const char* Hint;
};

// The menus in order; actions of a grid carry its category.
const TActionDef kActions[] = {
    {"Config.database", "Commit", "CommitAction", "", 0, "Ctrl+S", "Commit changes to database"},
    {"Config.database", "Rollback", "RollbackAction", "", 0, "", "Rollback (discard) changes"},
    {"Config.database", "-", "", "", 0, "", ""},
    {"Config.database", "Open database", "OpenDatabaseAction", "", 0, "",
     "Open configuration database"},
    {"Config.database", "Close database", "CloseDatabaseAction", "", 0, "",
     "Close configuration database"},
    {"Config.database", "-", "", "", 0, "", ""},
    {"Config.database", "Settings...", "ConfigAction", "", 0, "", "Show settings dialog"},
    {"Config.database", "Clear log", "ClearLogAction", "", 0, "", "Clear replication log window"},
    {"Database", "Insert...", "DatabasesInsertAction", "Databases", 2, "Ins",
     "Insert new database definition"},
    {"Database", "Edit...", "DatabasesEditAction", "Databases", 1, "Return",
     "Edit database definition"},
    {"Database", "Delete...", "DatabasesDeleteAction", "Databases", 1, "Ctrl+Del",
     "Delete database definition"},
    {"Database", "-", "", "", 0, "", ""},
    {"Database", "Order by...", "DatabasesSortAction", "Databases", 0, "Ctrl+O",
     "Set order of records in grid"},
    {"Schema", "Insert...", "SchemaInsertAction", "Schema", 2, "Ins",
     "Insert new schema definition"},
    {"Schema", "Edit...", "SchemaEditAction", "Schema", 1, "Return", "Edit schema definition"},
    {"Schema", "Delete...", "SchemaDeleteAction", "Schema", 1, "Ctrl+Del",
     "Delete schema definition"},
    {"Schema", "-", "", "", 0, "", ""},
    {"Schema", "Source database...", "SchemaSourceAction", "Schema", 1, "Shift+Return",
     "Edit source database configuration (for selected schema)"},
    {"Schema", "-", "", "", 0, "", ""},
    {"Schema", "Order by...", "SchemaSortAction", "Schema", 0, "Ctrl+O",
     "Set order of records in grid"},
    {"Group (S)", "Insert...", "Group1InsertAction", "SchemaDB1", 2, "Ins",
     "Create new group (insert 1st target database for selected schema)"},
    {"Group (T)", "Insert...", "GroupInsertAction", "SchemaDB2", 2, "Ins",
     "Insert new target database to selected group"},
    {"Group (T)", "Edit...", "GroupEditAction", "SchemaDB2", 1, "Return",
     "Edit target database definition"},
    {"Group (T)", "Delete...", "GroupDeleteAction", "SchemaDB2", 1, "Ctrl+Del",
     "Delete target database definition or delete group if last database remaining"},
    {"Group (T)", "-", "", "", 0, "", ""},
    {"Group (T)", "Order by...", "Group2SortAction", "SchemaDB2", 0, "Ctrl+O",
     "Set order of records in grid"},
    {"Relation", "Insert...", "RelationsInsertAction", "Relations", 2, "Ins",
     "Insert new relation definition"},
    {"Relation", "Edit...", "RelationsEditAction", "Relations", 1, "Return",
     "Edit relation definition"},
    {"Relation", "Delete...", "RelationsDeleteAction", "Relations", 1, "Ctrl+Del",
     "Delete relation definition"},
    {"Relation", "-", "", "", 0, "", ""},
    {"Relation", "Copy from schema...", "RelationsCopyFromAction", "Relations", 2, "",
     "Copy relation definitions from other group/schema (only new (source) relations will be "
     "merged)"},
    {"Relation", "Order by...", "RelationsSortAction", "Relations", 0, "Ctrl+O",
     "Set order of records in grid"},
    {"Field", "Insert...", "FieldsInsertAction", "Fields", 2, "Ins", "Insert new field definition"},
    {"Field", "Edit...", "FieldsEditAction", "Fields", 1, "Return", "Edit field definition"},
    {"Field", "Delete...", "FieldsDeleteAction", "Fields", 1, "Ctrl+Del",
     "Delete field definition"},
    {"Field", "-", "", "", 0, "", ""},
    {"Field", "Copy from relation...", "FieldsCopyFromAction", "Fields", 2, "",
     "Copy field definitions from other relation (only new (source) fields will be merged)"},
    {"Field", "Order by...", "FieldsSortAction", "Fields", 0, "Ctrl+O",
     "Set order of records in grid"},
    {"Statistics", "Schema statistics order...", "StatSortSchemaAction", "Statistics", 0, "Ctrl+O",
     "Set order of records in grid"},
    {"Statistics", "Relation statistics order...", "StatSortRelationAction", "Statistics", 0,
     "Ctrl+O", "Set order of records in grid"},
    {"Help", "Contents", "HelpContentsAction", "", 0, "", "Help contents"},
    {"Help", "-", "", "", 0, "", ""},
    {"Help", "Home page", "HomePageAction", "", 0, "", "Goto Tandor homepage"},
    {"Help", "Support forum", "SupportAction", "", 0, "", "Goto Tandor support forum"},
    {"Help", "-", "", "", 0, "", ""},
    {"Help", "About...", "AboutAction", "", 0, "", "Show about dialog"},
};

// The grid of each menu, for its context menu.
const std::pair<const char*, TEditorSet> kGridMenus[] = {
    {"Database", dsDatabases},  {"Schema", dsSchema},      {"Group (S)", dsSchemaDB1},
    {"Group (T)", dsSchemaDB2}, {"Relation", dsRelations}, {"Field", dsFields},
};

}  // namespace

TSchemaEditor::TSchemaEditor(TIniFile& ini, TCmdLineOptions options, QWidget* parent)
    : QMainWindow(parent), ini_(ini) {
  setObjectName("SchemaEditor");
  setWindowTitle("Tandor Manager");
  resize(915, 662);
  // The data module exists before the actions, since several action handlers and the command
  // actions reach it through dm_.
  dm_ = std::make_unique<TManagerDataModule>(ini, std::move(options));
  BuildActions();
  BuildPages();
  // The commands' actions exist before the tool bar, whose statistics
  // button starts on the schema's clear command.
  commandActions_ = new TCommandActions(*this, *dm_, actions_, actionList_);
  BuildToolBar();
  // The command actions add their own buttons to the bar only after BuildToolBar has created it.
  commandActions_->AddToolButtons(*findChild<QToolBar*>("ToolBar1"), prefixButtons_);
  // Runs after the command actions are created, so every grid action in actionList_ at that point
  // gets its grid-local shortcut.
  BindGridShortcuts();
  status_ = new QLabel(this);
  status_->setObjectName("StatusPanel");
  status_->setMinimumWidth(250);
  statusBar()->addWidget(status_, 1);
  incTimer_.setInterval(3000);
  incTimer_.setSingleShot(true);
  connect(&incTimer_, &QTimer::timeout, this, [this] { EndIncSearch(); });

  // The engine's lines reach the log terminal through the commands, which
  // show the last one in their progress window.
  dm_->SetTerminal(commandActions_);
  // Settings are read before Disconnected and PageChanged(0), so the log's line limit is set
  // before anything is shown; page 0 never opens the database.
  ReadManagerSettings();
  dm_->LoadSettings(false, true);
  Disconnected();
  PageChanged(0);
}

TSchemaEditor::~TSchemaEditor() {
  // The editor model goes first because it was built on dm_'s configuration connection; the
  // terminal hook is cleared before the module that holds it is destroyed.
  model_.reset();
  dm_->SetTerminal(nullptr);
  dm_.reset();
}

// ------------------------------------------------------------ building

void TSchemaEditor::BuildActions() {
  // One menu per distinct Menu string, created on first use, so actions land in table order under
  // their menu.
  QMap<QString, QMenu*> menus;
  const auto icon = [this](QStyle::StandardPixmap p) { return style()->standardIcon(p); };
  const QMap<QString, QIcon> icons = {
      {"Insert", icon(QStyle::SP_FileDialogNewFolder)},
      {"Edit", icon(QStyle::SP_FileDialogDetailedView)},
      {"Delete", icon(QStyle::SP_TrashIcon)},
      {"Sort", icon(QStyle::SP_FileDialogListView)},
      {"CopyFrom", icon(QStyle::SP_FileLinkIcon)},
      {"Source", icon(QStyle::SP_DriveHDIcon)},
      {"Commit", icon(QStyle::SP_DialogApplyButton)},
      {"Rollback", icon(QStyle::SP_DialogCancelButton)},
      {"CloseDatabase", icon(QStyle::SP_DialogCloseButton)},
      {"ClearLog", icon(QStyle::SP_DialogResetButton)},
      {"Config", icon(QStyle::SP_FileDialogInfoView)},
      {"HelpContents", icon(QStyle::SP_DialogHelpButton)},
  };
  for (const auto& d : kActions) {
    // The map's default-constructed null pointer marks a menu not yet created.
    QMenu*& menu = menus[d.Menu];
    if (!menu) {
      menu = menuBar()->addMenu(d.Menu);
      menu->setObjectName(QString(d.Menu));
    }
    if (QString(d.Caption) == "-") {
      menu->addSeparator();
      continue;
    }
    auto* a = new QAction(d.Caption, this);
    a->setObjectName(d.Name);
    a->setProperty("category", QString(d.Category));
    a->setProperty("tag", d.Tag);
    a->setToolTip(d.Hint);
    a->setStatusTip(d.Hint);
    // A shortcut ending in "Return" also gets its "Enter" twin, so "Shift+Return" binds the keypad
    // Enter too.
    if (*d.Shortcut) {
      QList<QKeySequence> keys = {QKeySequence(d.Shortcut)};
      if (QString(d.Shortcut).endsWith("Return"))
        keys << QKeySequence(QString(d.Shortcut).replace("Return", "Enter"));
      a->setShortcuts(keys);
    }
    // Icons are chosen by substring of the action name, e.g. "SchemaDeleteAction" contains
    // "Delete". An action matching several keys keeps the last one in the map's key order, and one
    // matching none has no icon.
    for (auto it = icons.begin(); it != icons.end(); ++it)
      if (QString(d.Name).contains(it.key())) a->setIcon(it.value());
    menu->addAction(a);
    // Grid actions get their shortcuts through their grid (see
    // BindGridShortcuts), so a key runs the action of the focused grid only.
    if (!*d.Category) addAction(a);
    actions_[d.Name] = a;
    actionList_ << a;
  }
  const auto on = [this](const char* name, std::function<void()> f) {
    // Every handler goes through Run, so its exceptions are shown and the grids are resynced
    // afterwards.
    connect(actions_[name], &QAction::triggered, this, [this, f] { Run(f); });
  };
  using Mode = TSchemaEditorModel::TTargetMode;
  on("CommitAction", [this] { model_->Commit(); });
  on("RollbackAction", [this] { model_->Rollback(pages_->currentIndex()); });
  on("OpenDatabaseAction", [this] { OpenDatabase(); });
  on("CloseDatabaseAction", [this] { CloseDatabase(); });
  on("ConfigAction", [this] { Settings(); });
  on("ClearLogAction", [this] { dbLog_->Clear(); });
  on("AboutAction", [this] { gui::ShowAbout(this, ManagerAboutTexts()); });
  on("HelpContentsAction", [this] { gui::OpenHelp(this, ManagerHelpTopic()); });
  on("HomePageAction", [this] { gui::OpenAddress(this, gui::HomePageAddress()); });
  on("SupportAction", [this] { gui::OpenAddress(this, gui::SupportAddress()); });
  // F1 opens the help section of the focused control or its page.
  auto* f1 = new QAction(this);
  f1->setObjectName("HelpTopicAction");
  f1->setShortcut(QKeySequence::HelpContents);
  addAction(f1);
  connect(f1, &QAction::triggered, this, [this] {
    QString section;
    // Walks from the focused widget up its parents and stops at the first one with a helpSection
    // property. Grids, the log and the pages set that property.
    for (QWidget* w = QApplication::focusWidget(); w && section.isEmpty(); w = w->parentWidget())
      section = w->property("helpSection").toString();
    gui::OpenHelp(this, ManagerHelpTopic(section.isEmpty() ? "contents" : section));
  });
  // Ctrl+Tab turns the pages from every control: the tab widget sees the
  // key only when the focused control lets it pass, and a grid keeps it to
  // move between its cells.
  const auto turn = [this](const char* name, const QList<QKeySequence>& keys, int step) {
    auto* a = new QAction(this);
    a->setObjectName(name);
    a->setShortcuts(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);
    actions_[name] = a;
    connect(a, &QAction::triggered, this, [this, step] {
      const int n = pages_->count();
      // Adding n keeps the index non-negative: with 4 pages and page 0, a step of -1 gives (0 - 1
      // + 4) % 4 = 3, the last page.
      pages_->setCurrentIndex((pages_->currentIndex() + step + n) % n);
    });
  };
  turn("NextPageAction",
       {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}, 1);
  turn("PriorPageAction",
       {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
       -1);
  // The dialogs work on the model's current records; the Insert/Edit flag picks a new record or
  // the current one.
  on("DatabasesInsertAction", [this] { DatabaseDialog(*model_, true, this); });
  on("DatabasesEditAction", [this] { DatabaseDialog(*model_, false, this); });
  on("DatabasesDeleteAction", [this] { model_->DeleteDatabase(); });
  on("DatabasesSortAction", [this] { Sort(dsDatabases); });
  on("SchemaInsertAction", [this] { SchemaDialog(*model_, true, this); });
  on("SchemaEditAction", [this] { SchemaDialog(*model_, false, this); });
  on("SchemaDeleteAction", [this] { model_->DeleteSchema(); });
  on("SchemaSourceAction", [this] { SourceDialog(*model_, this); });
  on("SchemaSortAction", [this] { Sort(dsSchema); });
  on("Group1InsertAction", [this] { TargetDialog(*model_, Mode::NewGroup, this); });
  on("GroupInsertAction", [this] { TargetDialog(*model_, Mode::NewMember, this); });
  on("GroupEditAction", [this] { TargetDialog(*model_, Mode::EditMember, this); });
  on("GroupDeleteAction", [this] { model_->DeleteGroupMember(); });
  on("Group2SortAction", [this] { Sort(dsSchemaDB2); });
  on("RelationsInsertAction", [this] { RelationDialog(*model_, true, this); });
  on("RelationsEditAction", [this] { RelationDialog(*model_, false, this); });
  on("RelationsDeleteAction", [this] { model_->DeleteRelation(); });
  on("RelationsCopyFromAction", [this] { CopyFrom(true); });
  on("RelationsSortAction", [this] { Sort(dsRelations); });
  on("FieldsInsertAction", [this] { FieldDialog(*model_, true, this); });
  on("FieldsEditAction", [this] { FieldDialog(*model_, false, this); });
  on("FieldsDeleteAction", [this] { model_->DeleteField(); });
  on("FieldsCopyFromAction", [this] { CopyFrom(false); });
  on("FieldsSortAction", [this] { Sort(dsFields); });
  on("StatSortSchemaAction", [this] { Sort(dsStatSchema); });
  on("StatSortRelationAction", [this] { Sort(dsStatRelations); });

  // The data navigator works on the focused grid's data set.
  const auto nav = [this](const char* name, const QString& text, QStyle::StandardPixmap p,
                          std::function<void(TRowSet&)> f) {
    auto* a = new QAction(style()->standardIcon(p), text, this);
    a->setObjectName(name);
    a->setToolTip(text);
    actions_[name] = a;
    connect(a, &QAction::triggered, this, [this, f] {
      // Only the set whose grid is navGrid_ is moved. With no focused grid or no model, the action
      // does nothing except the resync that Run performs.
      Run([this, f] {
        for (int s = 0; s < dsCount; ++s)
          if (grids_[s] == navGrid_ && model_) f(model_->Set(static_cast<TEditorSet>(s)));
      });
    });
  };
  nav("NavFirstAction", "First", QStyle::SP_MediaSkipBackward, [](TRowSet& r) { r.First(); });
  nav("NavPriorAction", "Prior", QStyle::SP_MediaSeekBackward, [](TRowSet& r) { r.Prior(); });
  nav("NavNextAction", "Next", QStyle::SP_MediaSeekForward, [](TRowSet& r) { r.Next(); });
  nav("NavLastAction", "Last", QStyle::SP_MediaSkipForward, [](TRowSet& r) { r.Last(); });
  nav("NavRefreshAction", "Refresh", QStyle::SP_BrowserReload, [](TRowSet& r) { r.Refresh(); });
}

// Each grid is registered in grids_ under its editor set, and later code finds a grid's set by
// searching that array.
QTableView* TSchemaEditor::MakeGrid(TEditorSet set, const QString& name, bool titles) {
  auto* g = new QTableView(this);
  g->setObjectName(name);
  g->setAccessibleName(name);
  g->setEditTriggers(QAbstractItemView::NoEditTriggers);
  g->setSelectionBehavior(QAbstractItemView::SelectRows);
  g->setSelectionMode(QAbstractItemView::SingleSelection);
  g->verticalHeader()->hide();
  // The row height follows the font, 6 pixels above the text height.
  g->verticalHeader()->setDefaultSectionSize(g->fontMetrics().height() + 6);
  g->horizontalHeader()->setVisible(titles);
  g->horizontalHeader()->setStretchLastSection(true);
  g->setIconSize(QSize(16, 16));
  g->setWordWrap(false);
  // The window filters the grid's focus and key events for action updates and incremental search.
  g->installEventFilter(this);
  // Indexed by editor set, so this order must match TEditorSet; the three statistics sets share
  // one help section.
  static const char* const sections[dsCount] = {"databases",  "schema",     "groups",
                                                "members",    "relations",  "fields",
                                                "statistics", "statistics", "statistics"};
  g->setProperty("helpSection", sections[set]);
  grids_[set] = g;
  return g;
}

void TSchemaEditor::BuildPages() {
  pages_ = new QTabWidget(this);
  pages_->setObjectName("PageControl1");
  pages_->setAccessibleName("PageControl1");
  dbLog_ = new TTerminal(this);
  dbLog_->setObjectName("DBLog");
  dbLog_->setAccessibleName("DBLog");
  dbLog_->SetMaxLines(100);
  dbLog_->setProperty("helpSection", "log");
  pages_->addTab(dbLog_, "Log");

  // Wraps a grid under a label whose mnemonic, e.g. Alt+D for "&Databases", moves the focus to
  // that grid.
  const auto titled = [this](const QString& label, QTableView* grid) {
    auto* box = new QWidget(this);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(2, 2, 2, 2);
    v->setSpacing(2);
    auto* l = new QLabel(label, box);
    l->setBuddy(grid);
    v->addWidget(l);
    v->addWidget(grid, 1);
    return box;
  };
  auto* editor = new QSplitter(Qt::Horizontal, this);
  editor->setObjectName("EditorSplitter");
  auto* left = new QSplitter(Qt::Vertical, editor);
  left->addWidget(titled("&Databases", MakeGrid(dsDatabases, "Databases_DBGrid", false)));
  left->addWidget(titled("&Schema", MakeGrid(dsSchema, "Schema_DBGrid2", false)));
  left->addWidget(titled("&Groups", MakeGrid(dsSchemaDB1, "SchemaDB1_DBGrid1", false)));
  left->addWidget(titled("Databases &in group", MakeGrid(dsSchemaDB2, "SchemaDB2_DBGrid1", false)));
  left->setSizes({148, 128, 80, 160});
  editor->addWidget(left);
  editor->addWidget(titled("&Relations", MakeGrid(dsRelations, "Relations_DBGrid3", false)));
  editor->addWidget(titled("&Fields", MakeGrid(dsFields, "Fields_DBGrid4", false)));
  editor->setSizes({310, 330, 275});
  editor->setProperty("helpSection", "editor");
  pages_->addTab(editor, "Schema editor");

  auto* stats = new QSplitter(Qt::Vertical, this);
  stats->setObjectName("StatisticsSplitter");
  stats->addWidget(MakeGrid(dsStatSchema, "Statistics_Schema", true));
  stats->addWidget(MakeGrid(dsStatSchemaDB1, "Statistics_Group", true));
  stats->addWidget(MakeGrid(dsStatRelations, "Statistics_Relation", true));
  stats->setSizes({161, 86, 250});
  stats->setProperty("helpSection", "statistics");
  pages_->addTab(stats, "Statistics");
  picture_ = new TSchemaPictureView(this);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("PictureScroll");
  scroll->setWidget(picture_);
  scroll->setWidgetResizable(true);
  pages_->addTab(scroll, "Schema picture");
  setCentralWidget(pages_);
  connect(pages_, &QTabWidget::currentChanged, this, &TSchemaEditor::PageChanged);

  // Context menus: a copy of the grid's menu of the main menu.
  for (const auto& [menu, set] : kGridMenus) {
    // The grid's context menu copies its main-menu entries when it opens. Focus and an
    // UpdateActions call come first, so the entries are enabled for the clicked grid even if
    // another grid had the focus.
    QTableView* g = grids_[set];
    g->setContextMenuPolicy(Qt::CustomContextMenu);
    const TEditorSet gridSet = set;
    connect(g, &QWidget::customContextMenuRequested, this, [this, g, gridSet](const QPoint& p) {
      g->setFocus();
      UpdateActions(g);
      const std::unique_ptr<QMenu> m(MakeContextMenu(gridSet));
      // The popup is destroyed when exec returns; its actions are the shared main-menu actions,
      // which it does not own.
      if (m) m->exec(g->viewport()->mapToGlobal(p));
    });
  }
  const auto fixedMenu = [this](TEditorSet set, QStringList names) {
    QTableView* g = grids_[set];
    // The statistics grids show their sort action as their whole context menu.
    g->setContextMenuPolicy(Qt::ActionsContextMenu);
    for (const auto& n : names) g->addAction(actions_[n]);
  };
  fixedMenu(dsStatSchema, {"StatSortSchemaAction"});
  fixedMenu(dsStatRelations, {"StatSortRelationAction"});

  const std::pair<TEditorSet, const char*> doubleClick[] = {{dsDatabases, "Databases"},
                                                            {dsSchema, "Schema"},
                                                            {dsSchemaDB2, "Group"},
                                                            {dsRelations, "Relations"},
                                                            {dsFields, "Fields"}};
  for (const auto& [set, prefix] : doubleClick) {
    const QString p = prefix;
    connect(grids_[set], &QAbstractItemView::doubleClicked, this, [this, set, p] {
      if (!model_) return;
      // An empty set offers Insert, any other offers Edit. The action runs only if UpdateActions
      // left it enabled, e.g. "Schema" + "EditAction" on a schema grid with rows.
      QAction* a = actions_[p + (model_->Set(set).IsEmpty() ? "InsertAction" : "EditAction")];
      if (a->isEnabled()) a->trigger();
    });
  }
}

// Returns a new menu owned by the caller, or nullptr when the set has no menu in kGridMenus or the
// menu bar has no menu of that name.
QMenu* TSchemaEditor::MakeContextMenu(TEditorSet set) {
  for (const auto& [name, menuSet] : kGridMenus) {
    if (menuSet != set) continue;
    auto* source = menuBar()->findChild<QMenu*>(QString(name));
    if (!source) return nullptr;
    auto* m = new QMenu(this);
    m->setObjectName(QString(name) + " popup");
    // Only visible actions are copied, in the main menu's order, including its separators.
    for (QAction* a : source->actions())
      if (a->isVisible()) m->addAction(a);
    return m;
  }
  return nullptr;
}

void TSchemaEditor::BindGridShortcuts() {
  for (QTableView* g : grids_) {
    // The grid's object name decides its category; only actions of the same category with at least
    // one shortcut move to the grid.
    const TControlCategory c = CategoryOfControl(g->objectName().toStdString());
    for (QAction* a : actionList_) {
      const QString category = a->property("category").toString();
      if (category.isEmpty() || category.toStdString() != c.Category || a->shortcuts().isEmpty())
        continue;
      // The statistics grids share a category; each sorts its own rows.
      if (c.Category == "Statistics" && !a->objectName().contains(QString::fromStdString(c.Sub)))
        continue;
      // With WidgetShortcut, "Ins" on the schema grid triggers only SchemaInsertAction, although
      // every grid action of the Insert kind uses the same key.
      a->setShortcutContext(Qt::WidgetShortcut);
      g->addAction(a);
    }
  }
}

void TSchemaEditor::BuildToolBar() {
  auto* bar = addToolBar("Tools");
  bar->setObjectName("ToolBar1");
  bar->setMovable(false);
  bar->setIconSize(QSize(18, 18));
  // Each button shows its default action's icon, text and enabled state; UpdateActions can later
  // swap that action.
  const auto button = [&](const QString& name, QAction* a) {
    auto* b = new QToolButton(bar);
    b->setObjectName(name);
    b->setAccessibleName(name);
    b->setDefaultAction(a);
    b->setAutoRaise(true);
    bar->addWidget(b);
    return b;
  };
  button("CloseDatabase_ToolButton", actions_["CloseDatabaseAction"]);
  bar->addSeparator();
  // These four buttons, and the copy-from button below, start on the database and relation
  // actions; UpdateActions rebinds them to the focused grid's actions.
  for (const char* n : {"Insert", "Edit", "Delete", "Sort"})
    prefixButtons_ << button(QString("Prefix_%1_ToolButton").arg(n),
                             actions_[QString("Databases%1Action").arg(n)]);
  bar->addSeparator();
  button("SchemaSource_ToolButton", actions_["SchemaSourceAction"]);
  bar->addSeparator();
  prefixButtons_ << button("Prefix_CopyFrom_ToolButton", actions_["RelationsCopyFromAction"]);
  bar->addSeparator();
  button("Commit_ToolButton", actions_["CommitAction"]);
  button("Rollback_ToolButton", actions_["RollbackAction"]);
  bar->addSeparator();
  button("ClearLog_ToolButton", actions_["ClearLogAction"]);
  // Clears the statistics of the focused statistics grid; disabled until
  // a statistics grid with such a command has the focus.
  statButton_ = button("StatToolButton", actions_.value("StatClearSchemaAction"));
  // With no clear command available, the button gets its own icon and tooltip and stays disabled.
  if (!statButton_->defaultAction()) {
    statButton_->setIcon(style()->standardIcon(QStyle::SP_DialogDiscardButton));
    statButton_->setToolTip("Clear statistics");
    statButton_->setEnabled(false);
  }
  bar->addSeparator();
  button("Config_ToolButton", actions_["ConfigAction"]);
  bar->addSeparator();
  for (const char* n :
       {"NavFirstAction", "NavPriorAction", "NavNextAction", "NavLastAction", "NavRefreshAction"})
    button(QString(n).replace("Action", "_ToolButton"), actions_[n]);
  bar->addSeparator();
  button("HelpContents_ToolButton", actions_["HelpContentsAction"]);
}

// ------------------------------------------------------------ database

bool TSchemaEditor::OpenDatabase() {
  // Called on every page change past the log. The model is created once per connection; later
  // calls only open the rows of the current page.
  try {
    if (!model_) {
      dm_->ConnectConfigDatabase();
      model_ = std::make_unique<TSchemaEditorModel>(dm_->IBCfgDB, ini_,
                                                    dm_->Tandor.ConfigDatabasePrefix);
      // The model asks its questions through message boxes and expands texts with the data
      // module's macros.
      model_->Ask = [this](const std::string& t, TQuestion k) { return Ask(t, k); };
      model_->Expand = [this](const std::string& t) { return dm_->Tandor.Expand(t); };
      BindModel();
    }
    model_->OpenPage(pages_->currentIndex());
  } catch (const std::exception& e) {
    model_.reset();
    dm_->DisconnectConfigDatabase();
    Disconnected();
    QMessageBox::critical(this, windowTitle(), QString::fromStdString(e.what()));
    return false;
  }
  for (const char* n : {"CommitAction", "RollbackAction", "CloseDatabaseAction"})
    actions_[n]->setEnabled(true);
  actions_["OpenDatabaseAction"]->setEnabled(false);
  commandActions_->ConnectionChanged(true);
  // dsCount is passed as "all sets"; SetChanged resyncs every grid regardless of its argument.
  SetChanged(dsCount);
  ShowStatus();
  return true;
}

void TSchemaEditor::BindModel() {
  for (int s = 0; s < dsCount; ++s) {
    const auto set = static_cast<TEditorSet>(s);
    // Each table model is parented to its grid. The grid's previous model is deleted only after
    // the new one is set, so the view never points at a freed model.
    auto* tm = new TRowSetTableModel(model_->Set(set), set, grids_[s]);
    QAbstractItemModel* old = grids_[s]->model();
    grids_[s]->setModel(tm);
    delete old;
    tableModels_[s] = tm;
    // Any data change in a row set resyncs all grids, not only that set's grid.
    model_->Set(set).OnDataChange = [this, set](TRowSet&) { SetChanged(set); };
    connect(grids_[s]->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this, set](const QModelIndex& now) {
              // syncing_ is true while SetChanged moves the selection to the row set's record, so
              // that move is not sent back to the row set.
              if (syncing_ || !model_ || !now.isValid()) return;
              Run([&] { model_->Set(set).MoveTo(now.row()); });
            });
    // Name columns share what the panel leaves; the others keep their
    // width in characters, so the narrow left panel shows every column
    // without scrolling sideways.
    const QFontMetrics fm(grids_[s]->font());
    const auto& cols = GridColumns(set);
    auto* header = grids_[s]->horizontalHeader();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(22);
    bool stretched = false;
    for (size_t c = 0; c < cols.size(); ++c) {
      const int col = static_cast<int>(c);
      // Only the grids up to the field grid, not the statistics grids, stretch their wide columns
      // (18 characters or more) to fill the panel.
      const bool stretch = cols[c].Width >= 18 && s <= dsFields;
      stretched |= stretch;
      header->setSectionResizeMode(col, stretch ? QHeaderView::Stretch : QHeaderView::Interactive);
      // A narrow icon column (width 2 or less) is fixed at 26 pixels. Other columns get average
      // character width times Width plus 12, e.g. 7 px × 10 + 12 = 82 px.
      const int chars = cols[c].Icon != TIconKind::None && cols[c].Width <= 2 ? 0 : cols[c].Width;
      grids_[s]->setColumnWidth(col, chars ? fm.averageCharWidth() * chars + 12 : 26);
    }
    // A grid with no stretched column stretches its last one instead, so no empty strip remains at
    // the right.
    if (!stretched) header->setStretchLastSection(true);
  }
}

void TSchemaEditor::CloseDatabase() {
  // When CheckCommit returns false, nothing is closed.
  if (model_ && !model_->CheckCommit()) return;
  for (int s = 0; s < dsCount; ++s) {
    if (!tableModels_[s]) continue;
    // Each grid is detached from its table model before the model is deleted.
    grids_[s]->setModel(nullptr);
    delete tableModels_[s];
    tableModels_[s] = nullptr;
  }
  model_.reset();
  dm_->DisconnectConfigDatabase();
  Disconnected();
}

void TSchemaEditor::Disconnected() {
  ShowStatus();
  {
    // Signals are blocked so that showing the log page does not run PageChanged, which would try
    // to reopen the database.
    const QSignalBlocker block(pages_);
    pages_->setCurrentIndex(0);
  }
  actions_["OpenDatabaseAction"]->setEnabled(true);
  for (const char* n : {"CommitAction", "RollbackAction", "CloseDatabaseAction"})
    actions_[n]->setEnabled(false);
  // Null only while the constructor runs before the command actions exist.
  if (commandActions_) commandActions_->ConnectionChanged(false);
  UpdateActions();
}

void TSchemaEditor::PageChanged(int page) {
  EndIncSearch();
  // Any page other than the log needs the database; if opening fails, Disconnected has already
  // moved back to the log.
  if (page > 0 && !OpenDatabase()) return;
  // On the editor page the database grid takes the focus, which through the event filter updates
  // the actions for that grid.
  if (page == 1 && !grids_[dsDatabases]->hasFocus()) grids_[dsDatabases]->setFocus();
  if (page == 2) grids_[dsStatSchema]->setFocus();
  if (page == kPicturePage) UpdatePicture();
  UpdateActions();
}

// ------------------------------------------------------------ grids

void TSchemaEditor::SetChanged(TEditorSet) {
  // Every grid with a table model is synced, whichever set changed.
  syncing_ = true;
  for (int s = 0; s < dsCount; ++s) {
    if (!tableModels_[s]) continue;
    tableModels_[s]->Sync();
    const int row = model_->Set(static_cast<TEditorSet>(s)).RecNo();
    auto* sel = grids_[s]->selectionModel();
    // Only a current index on another row is moved, and it keeps its column; e.g. a grid on row 2,
    // column 3 with RecNo 5 moves to row 5, column 3.
    if (row >= 0 && sel && sel->currentIndex().row() != row) {
      const int col = std::max(0, sel->currentIndex().column());
      grids_[s]->setCurrentIndex(tableModels_[s]->index(row, col));
    }
  }
  syncing_ = false;
  // The schema's type may have changed with the new current record, so the column layout is
  // checked again.
  SchemaLayout();
  UpdateActions();
}

void TSchemaEditor::UpdatePicture() {
  // The picture stays empty when there is no model, the schema set has no rows, or reading throws;
  // SetPicture then clears the view.
  std::optional<TSchemaPicture> picture;
  if (model_) {
    Run([&] {
      // The schema rows are opened as on the editor page if they are not active yet.
      if (!model_->Set(dsSchema).Active()) model_->OpenPage(1);
      TRowSet& schema = model_->Set(dsSchema);
      if (schema.IsEmpty()) return;
      picture = ReadSchemaPicture(dm_->IBCfgDB, model_->Transaction(), model_->ConfigPrefix(),
                                  schema.Value("SCHEMAID").AsInteger());
      // The wait cursor covers only the pending-change count.
      QApplication::setOverrideCursor(Qt::WaitCursor);
      CountPendingChanges(dm_->Tandor, *picture);
      QApplication::restoreOverrideCursor();
    });
  }
  picture_->SetPicture(std::move(picture));
}

void TSchemaEditor::SchemaLayout() {
  // "history" holds only when the current schema has type 1. It then disables the member grid and
  // hides the target columns of the relation and field grids; any other type shows them again.
  const bool history =
      model_ && !model_->Set(dsSchema).IsEmpty() && model_->CurrentSchemaType() == 1;
  grids_[dsSchemaDB2]->setEnabled(!history);
  const auto hide = [this, history](TEditorSet set, QStringList fields) {
    const auto& cols = GridColumns(set);
    for (size_t c = 0; c < cols.size(); ++c)
      if (fields.contains(cols[c].Field))
        grids_[set]->setColumnHidden(static_cast<int>(c), history);
  };
  hide(dsRelations, {"TARGETNAME", "SYNCACTIONS", "TARGETTYPE"});
  hide(dsFields, {"TARGETNAME", "OPTIONS"});
}

void TSchemaEditor::UpdateActions(QWidget* control) {
  if (!control) {
    QWidget* f = QApplication::focusWidget();
    // The grid object names contain '_', so the focused widget is used when its name has one;
    // otherwise the last focused grid is used. An invisible control counts as none.
    control = f && f->objectName().contains('_') ? f : lastGrid_;
    if (control && !control->isVisible()) control = nullptr;
  }
  auto* grid = qobject_cast<QTableView*>(control);
  int bits = 0;
  // Record bits come only from a grid with a model; any other control gives 0.
  if (grid && model_)
    for (int s = 0; s < dsCount; ++s)
      if (grids_[s] == grid) bits = RecordBits(model_->Set(static_cast<TEditorSet>(s)));
  std::vector<TEditorAction> rules;
  // rules is built in actionList_ order, so states.Enabled[i] maps back to actionList_[i].
  for (QAction* a : actionList_)
    rules.push_back({a->objectName().toStdString(),
                     a->property("category").toString().toStdString(), a->property("tag").toInt()});
  const QList<QToolButton*> generic = QList<QToolButton*>(prefixButtons_) << statButton_;
  std::vector<std::string> buttons;
  for (QToolButton* b : generic) buttons.push_back(b->objectName().toStdString());
  const TActionStates states = ComputeEditorActions(
      rules, buttons,
      CategoryOfControl(control ? control->objectName().toStdString() : "", control), bits,
      pages_->currentIndex(), model_ != nullptr);
  // Only grid actions, those with a category, are enabled here. The database and general actions
  // are set by OpenDatabase and Disconnected.
  for (size_t i = 0; i < rules.size(); ++i)
    if (!rules[i].Category.empty()) actionList_[i]->setEnabled(states.Enabled[i]);
  for (QToolButton* b : generic) {
    const std::string name = b->objectName().toStdString();
    // A bound button takes its action's state. A button in Disable is switched off; any other
    // keeps its current action, or stays disabled when it has none.
    if (const auto it = states.Bind.find(name); it != states.Bind.end()) {
      b->setDefaultAction(actions_.value(QString::fromStdString(it->second)));
    } else if (std::find(states.Disable.begin(), states.Disable.end(), name) !=
               states.Disable.end()) {
      b->setEnabled(false);
    } else if (!b->defaultAction()) {
      b->setEnabled(false);
    }
  }
  // The navigator moves in the focused grid.
  navGrid_ = grid;
  for (const char* n :
       {"NavFirstAction", "NavPriorAction", "NavNextAction", "NavLastAction", "NavRefreshAction"})
    actions_[n]->setEnabled(grid && model_);
}

bool TSchemaEditor::eventFilter(QObject* o, QEvent* e) {
  auto* grid = qobject_cast<QTableView*>(o);
  if (grid) {
    if (e->type() == QEvent::FocusIn) {
      // lastGrid_ lets UpdateActions keep working on the last grid while the focus is elsewhere,
      // e.g. on a tool button.
      lastGrid_ = grid;
      UpdateActions(grid);
    } else if (e->type() == QEvent::FocusOut) {
      EndIncSearch();
    } else if (e->type() == QEvent::ShortcutOverride) {
      // While a search runs, Enter and Esc end it instead of running the
      // grid's Edit action: the grid takes the key before any shortcut.
      const int key = static_cast<QKeyEvent*>(e)->key();
      if (!incSearch_.isEmpty() && (key == Qt::Key_Return || key == Qt::Key_Enter ||
                                    key == Qt::Key_Escape || key == Qt::Key_Backspace)) {
        // Accepting the override delivers the key to the grid as a KeyPress, where IncSearchKey
        // consumes it; Backspace is held back the same way.
        e->accept();
        return true;
      }
    } else if (e->type() == QEvent::KeyPress) {
      if (IncSearchKey(grid, static_cast<QKeyEvent*>(e))) return true;
    }
  }
  return QMainWindow::eventFilter(o, e);
}

// Returns true when the key was used by the search, so the grid does not see it.
bool TSchemaEditor::IncSearchKey(QTableView* grid, QKeyEvent* k) {
  if (!model_) return false;
  TEditorSet set = dsCount;
  for (int s = 0; s < dsCount; ++s)
    if (grids_[s] == grid) set = static_cast<TEditorSet>(s);
  if (set == dsCount) return false;
  const QString text = k->text();
  if (k->key() == Qt::Key_Backspace) {
    if (incSearch_.isEmpty()) return false;
    incSearch_.chop(1);
    if (incSearch_.isEmpty())
      EndIncSearch();
    else {
      incTimer_.start();
      ShowStatus();
    }
    return true;
  }
  if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter || k->key() == Qt::Key_Escape) {
    if (incSearch_.isEmpty()) return false;
    EndIncSearch();
    return true;
  }
  // Control characters and Ctrl or Alt combinations are left to the grid and its shortcuts.
  if (text.isEmpty() || text[0].unicode() < 32 ||
      (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
    return false;
  // The search runs in the current column, column 0 when there is none; a column beyond the grid's
  // definitions swallows the key.
  const int column = std::max(0, grid->currentIndex().column());
  const auto& cols = GridColumns(set);
  if (column >= static_cast<int>(cols.size())) return true;
  const QString wanted = incSearch_ + text;
  // The typed character is kept only when Locate reports a match. With "ma" typed and "x" not
  // found, the text stays "ma", but the timer still restarts.
  if (model_->Set(set).Locate(cols[column].Field.toStdString(), Variant(wanted.toStdString()),
                              true))
    incSearch_ = wanted;
  // Three seconds without a key end the search.
  incTimer_.start();
  ShowStatus();
  return true;
}

// Called on timeout, focus loss, page change and Enter/Esc, and safe to call with no search
// running.
void TSchemaEditor::EndIncSearch() {
  incSearch_.clear();
  incTimer_.stop();
  ShowStatus();
}

// Shows the search text while a search runs, else the connected database's name, else nothing; it
// does nothing before the label exists.
void TSchemaEditor::ShowStatus() {
  if (!status_) return;
  if (!incSearch_.isEmpty())
    status_->setText(incSearch_);
  else if (dm_ && dm_->IBCfgDB.Connected())
    status_->setText(QString::fromStdString(dm_->IBCfgDB.DatabaseName));
  else
    status_->clear();
}

// ------------------------------------------------------------ commands

void TSchemaEditor::Run(const std::function<void()>& command) {
  // Handlers and grid moves run here, so an exception never leaves a slot and is shown as a
  // message box instead.
  try {
    command();
  } catch (const std::exception& e) {
    QMessageBox::critical(this, windowTitle(), QString::fromStdString(e.what()));
  }
  // The grids are resynced whether or not the command threw, since it may have changed rows before
  // failing.
  if (model_) SetChanged(dsCount);
}

TAnswer TSchemaEditor::Ask(const std::string& text, TQuestion kind) {
  const auto buttons = kind == TQuestion::YesNoCancel
                           ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel
                           : QMessageBox::Yes | QMessageBox::No;
  switch (QMessageBox::question(this, windowTitle(), QString::fromStdString(text), buttons)) {
    case QMessageBox::Yes:
      return TAnswer::Yes;
    case QMessageBox::No:
      return TAnswer::No;
    // Any other result, such as closing the box, counts as Cancel.
    default:
      return TAnswer::Cancel;
  }
}

void TSchemaEditor::Sort(TEditorSet set) {
  // The set's definition tag selects the sort table whose captions the dialog lists and the sort
  // string it starts with.
  const int tag = model_->Set(set).Def().Tag;
  TSortDlg d(this);
  d.SetColumns(QString::fromStdString(SortTable(tag).Captions));
  d.SetSortString(QString::fromStdString(model_->SortString(tag)));
  if (d.exec() == QDialog::Accepted) model_->SetSortString(set, d.GetSortString().toStdString());
}

void TSchemaEditor::CopyFrom(bool relations) {
  // Relations are copied into the current group, so the defaults come from the group grid's
  // current record; fields come from the current relation's record.
  TRowSet& current = model_->Set(relations ? dsSchemaDB1 : dsRelations);
  TCopyFromDlg d(this);
  d.SchemaId->setText(QString::fromStdString(current.Value("SCHEMAID").AsString()));
  d.GroupId->setText(QString::fromStdString(current.Value("GROUPID").AsString()));
  // A relation id has no meaning when copying relations, so the field is disabled and painted in
  // the window colour.
  if (relations) {
    d.RelationId->setEnabled(false);
    QPalette p = d.RelationId->palette();
    p.setColor(QPalette::Base, d.palette().color(QPalette::Window));
    d.RelationId->setPalette(p);
  }
  // The copy runs only on OK, with the ids as typed, which may differ from the defaults.
  if (d.exec() != QDialog::Accepted) return;
  if (relations)
    model_->CopyRelationsFrom(d.SchemaId->text().toStdString(), d.GroupId->text().toStdString());
  else
    model_->CopyFieldsFrom(d.SchemaId->text().toStdString(), d.GroupId->text().toStdString(),
                           d.RelationId->text().toStdString());
}

void TSchemaEditor::Settings() {
  TManSettingsDialog d(
      ini_, [this](const std::string& text) { return dm_->Tandor.Expand(text); }, this);
  if (d.exec() != QDialog::Accepted) return;
  // The log's line limit and the key length are read again before the data module reloads its own
  // settings.
  ReadManagerSettings();
  dm_->LoadSettings(false, false);
}

void TSchemaEditor::ReadManagerSettings() {
  // The current line limit is passed as the fallback when the settings give none.
  dbLog_->SetMaxLines(MaxLogLines(ini_, dbLog_->MaxLines()));
  keyLength_ = manager::KeyLength(ini_);
}

void TSchemaEditor::closeEvent(QCloseEvent* e) {
  // While a command runs, closing only asks it to stop; the window stays open and can be closed
  // again once the command has finished.
  if (commandActions_ && commandActions_->Busy()) {
    commandActions_->RequestStop();
    e->ignore();
    return;
  }
  // Refused when CheckCommit returns false.
  if (model_ && !model_->CheckCommit()) {
    e->ignore();
    return;
  }
  e->accept();
}

}  // namespace tandor::manager
