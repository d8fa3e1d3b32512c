// The schema editor's grids under the offscreen platform: shortcuts reach
// the focused grid only, the incremental search keeps its keys, context
// menus, the navigator and the record-history layout.
#include <QAction>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "RecordDialog.h"
#include "SmallDialogs.h"
#include "WindowFixture.h"

namespace tandor::manager::test {
namespace {

class GridWidgetTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    // Record dialogs close again at once; the test sees which one opened.
    OnRecordDialogShown = [this](TRecordDialog& d) {
      opened_ << d.objectName();
      QTimer::singleShot(0, &d, &QDialog::reject);
    };
  }
  // Presses a key in a grid as the user does (shortcuts included).
  void Press(TEditorSet set, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    Focus(set);
    QTest::keyClick(window_->Grid(set), static_cast<Qt::Key>(key), mods);
  }
  void Sample() {
    Exec("INSERT INTO DATABASES(DBID,NAME) VALUES (1,'alpha')");
    Exec("INSERT INTO DATABASES(DBID,NAME) VALUES (2,'beta')");
    Exec("INSERT INTO SCHEMATA(SCHEMAID,NAME) VALUES (1,'main')");
    Exec("INSERT INTO SCHEMATA(SCHEMAID,NAME,SCHEMATYPE) VALUES (2,'history',1)");
    Exec("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (1,1,2,1)");
    Exec("INSERT INTO SCHEMADB(SCHEMAID,GROUPID,DBID,DBMASK) VALUES (2,0,1,0)");
    for (int r = 1; r <= 3; ++r)
      Exec("INSERT INTO RELATIONS(SCHEMAID,GROUPID,RELATIONID,RELATIONNAME) VALUES (1,1," +
           std::to_string(r) + ",'R" + std::to_string(r) + "')");
    for (int f = 1; f <= 3; ++f)
      Exec(
          "INSERT INTO FIELDS(SCHEMAID,GROUPID,RELATIONID,FIELDID,FIELDNAME,FIELDTYPE) VALUES "
          "(1,1,1," +
          std::to_string(f) + ",'F" + std::to_string(f) + "',3)");
  }
  QStringList opened_;
};

TEST_F(GridWidgetTest, ShortcutsRunTheActionOfTheFocusedGridOnly) {
  Sample();
  window_->Pages()->setCurrentIndex(1);
  Press(dsDatabases, Qt::Key_Insert);
  Press(dsSchema, Qt::Key_Return);
  Press(dsSchemaDB2, Qt::Key_Return);
  Press(dsRelations, Qt::Key_Insert);
  Press(dsFields, Qt::Key_Return);
  Press(dsSchema, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(opened_,
            QStringList({"SchemaDatabasesDialog", "SchemaDialog", "SchemaTargetDialog",
                         "SchemaRelationsDialog", "SchemaFieldsDialog", "SchemaSourceDialog"}));
  // Ctrl+O sorts the focused grid.
  bool sorted = false;
  OnNextModal<TSortDlg>([&](TSortDlg* d) {
    sorted = true;
    EXPECT_EQ(d->findChild<QTreeWidget*>("ListBox")->topLevelItem(1)->text(0), " 2. Source name");
    d->reject();
  });
  Press(dsRelations, Qt::Key_O, Qt::ControlModifier);
  EXPECT_TRUE(sorted);
}

TEST_F(GridWidgetTest, InsertUnderAnEmptyMasterDoesNothing) {
  Exec("INSERT INTO SCHEMATA(SCHEMAID,NAME) VALUES (1,'main')");  // no group yet
  window_->Pages()->setCurrentIndex(1);
  Press(dsRelations, Qt::Key_Insert);
  Press(dsFields, Qt::Key_Insert);
  Press(dsSchemaDB2, Qt::Key_Insert);
  EXPECT_TRUE(opened_.isEmpty()) << opened_.join(",").toStdString();
  EXPECT_FALSE(window_->Action("RelationsInsertAction")->isEnabled());
  // The groups grid has its schema: a new group may be made there.
  Press(dsSchemaDB1, Qt::Key_Insert);
  EXPECT_EQ(opened_, QStringList({"SchemaTargetDialog"}));
}

TEST_F(GridWidgetTest, CtrlOOnTheStatisticsPageSortsTheFocusedGrid) {
  Sample();
  window_->Pages()->setCurrentIndex(2);
  QStringList sorted;
  const auto expectSort = [&] {
    OnNextModal<TSortDlg>([&](TSortDlg* d) {
      sorted << d->findChild<QTreeWidget*>("ListBox")->topLevelItem(1)->text(0);
      d->reject();
    });
  };
  expectSort();
  Press(dsStatSchema, Qt::Key_O, Qt::ControlModifier);
  expectSort();
  Press(dsStatRelations, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(sorted, QStringList({" 2. Name", " 2. Source name"}));
  // The group statistics have no order: the key does nothing there.
  Press(dsStatSchemaDB1, Qt::Key_O, Qt::ControlModifier);
  QTest::qWait(50);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(window_->findChild<QToolButton*>("Prefix_Sort_ToolButton")->isEnabled());
  // Their statistics can be cleared, though.
  auto* stat = window_->findChild<QToolButton*>("StatToolButton");
  ASSERT_NE(stat->defaultAction(), nullptr);
  EXPECT_EQ(stat->defaultAction()->objectName(), "StatClearGroupAction");
  EXPECT_TRUE(stat->isEnabled());
}

// Ctrl+Tab and Ctrl+Shift+Tab turn the pages wherever the focus is, a grid
// included (a grid would take the key to move between its cells).
TEST_F(GridWidgetTest, CtrlTabTurnsThePagesFromAGrid) {
  Sample();
  QTabWidget* pages = window_->Pages();
  pages->setCurrentIndex(1);
  Press(dsRelations, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(pages->currentIndex(), 2);
  Press(dsStatRelations, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(pages->currentIndex(), 3);
  // From the last page to the first, and back, wherever the focus went.
  const auto focused = [&] {
    QWidget* f = QApplication::focusWidget();
    return f ? f : static_cast<QWidget*>(window_.get());
  };
  QTest::keyClick(focused(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(pages->currentIndex(), 0);
  QTest::keyClick(focused(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(pages->currentIndex(), 3);
  pages->setCurrentIndex(1);
  Press(dsFields, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(pages->currentIndex(), 0);
  // Tab alone still moves within the grid.
  pages->setCurrentIndex(1);
  Focus(dsRelations);
  QTableView* g = window_->Grid(dsRelations);
  g->setCurrentIndex(g->model()->index(0, 0));
  QTest::keyClick(g, Qt::Key_Tab);
  EXPECT_EQ(pages->currentIndex(), 1);
}

TEST_F(GridWidgetTest, EnterEndsAnIncrementalSearchInsteadOfEditing) {
  Sample();
  window_->Pages()->setCurrentIndex(1);
  Focus(dsDatabases);
  QTableView* g = window_->Grid(dsDatabases);
  g->setCurrentIndex(g->model()->index(0, 1));
  QTest::keyClick(g, Qt::Key_B);
  EXPECT_EQ(window_->IncSearchText(), "b");
  EXPECT_EQ(window_->Model()->Set(dsDatabases).Value("NAME").AsString(), "beta");
  QTest::keyClick(g, Qt::Key_Return);
  EXPECT_TRUE(window_->IncSearchText().isEmpty());
  EXPECT_TRUE(opened_.isEmpty());
  // Without a search Enter edits the row found.
  QTest::keyClick(g, Qt::Key_Return);
  EXPECT_EQ(opened_, QStringList({"SchemaDatabasesDialog"}));
  // Esc ends a search too; Backspace shortens it.
  QTest::keyClicks(g, "al");
  EXPECT_EQ(window_->IncSearchText(), "al");
  QTest::keyClick(g, Qt::Key_Backspace);
  EXPECT_EQ(window_->IncSearchText(), "a");
  QTest::keyClick(g, Qt::Key_Escape);
  EXPECT_TRUE(window_->IncSearchText().isEmpty());
}

TEST_F(GridWidgetTest, ContextMenusCopyTheGridsMenu) {
  window_->Pages()->setCurrentIndex(1);
  const std::pair<TEditorSet, QStringList> menus[] = {
      {dsDatabases, {"Insert...", "Edit...", "Delete...", "Order by..."}},
      {dsRelations, {"Insert...", "Edit...", "Delete...", "Copy from schema...", "Order by..."}},
      {dsSchemaDB2, {"Insert...", "Edit...", "Delete...", "Order by..."}},
  };
  for (const auto& [set, captions] : menus) {
    std::unique_ptr<QMenu> m(window_->MakeContextMenu(set));
    ASSERT_NE(m, nullptr);
    QStringList got;
    for (QAction* a : m->actions()) got << (a->isSeparator() ? QString() : a->text());
    // Commands other parts add (with their separators) sit among these; the
    // grid's own are all there in order, and no separator stands twice.
    QStringList own;
    for (const QString& c : got)
      if (captions.contains(c)) own << c;
    EXPECT_FALSE(got.join("|").contains("|||")) << got.join("|").toStdString();
    EXPECT_EQ(own, captions) << got.join("|").toStdString();
    // The items are the menu's actions: they run the same commands.
    for (QAction* a : m->actions())
      if (!a->isSeparator()) {
        EXPECT_EQ(window_->Action(a->objectName()), a);
      }
  }
  EXPECT_EQ(window_->MakeContextMenu(dsStatSchema), nullptr);
}

TEST_F(GridWidgetTest, TheNavigatorMovesInTheFocusedGrid) {
  Sample();
  window_->Pages()->setCurrentIndex(1);
  Focus(dsFields);
  EXPECT_EQ(window_->NavigatorGrid(), window_->Grid(dsFields));
  window_->Action("NavLastAction")->trigger();
  EXPECT_EQ(window_->Model()->Set(dsFields).Value("FIELDID").AsInteger(), 3);
  EXPECT_EQ(window_->Grid(dsFields)->currentIndex().row(), 2);
  EXPECT_EQ(window_->Model()->Set(dsRelations).Value("RELATIONID").AsInteger(), 1);
  Focus(dsRelations);
  window_->Action("NavNextAction")->trigger();
  EXPECT_EQ(window_->Model()->Set(dsRelations).Value("RELATIONID").AsInteger(), 2);
  window_->Action("NavPriorAction")->trigger();
  window_->Action("NavFirstAction")->trigger();
  EXPECT_EQ(window_->Model()->Set(dsRelations).Value("RELATIONID").AsInteger(), 1);
  EXPECT_EQ(window_->Model()->Set(dsFields).Value("FIELDID").AsInteger(), 1);
  Screenshot(window_.get(), "editor-relations");
  // Refresh rereads the rows and stays on the current one.
  Exec("UPDATE RELATIONS SET RELATIONNAME='renamed' WHERE RELATIONID=1");
  window_->Action("NavRefreshAction")->trigger();
  EXPECT_EQ(window_->Model()->Set(dsRelations).Value("RELATIONNAME").AsString(), "renamed");
  // Without a focused grid the navigator is off.
  window_->UpdateActions(window_->Pages());
  EXPECT_EQ(window_->NavigatorGrid(), nullptr);
  EXPECT_FALSE(window_->Action("NavNextAction")->isEnabled());
}

TEST_F(GridWidgetTest, ARecordHistorySchemaHidesWhatItHasNoUseFor) {
  Sample();
  window_->Pages()->setCurrentIndex(1);
  auto& schemas = window_->Model()->Set(dsSchema);
  const auto hidden = [this](TEditorSet set) {
    QStringList out;
    for (int c = 0; c < window_->Grid(set)->model()->columnCount(); ++c)
      if (window_->Grid(set)->isColumnHidden(c))
        out << window_->Grid(set)->model()->headerData(c, Qt::Horizontal).toString();
    return out;
  };
  ASSERT_TRUE(schemas.Locate("SCHEMAID", Variant(int32_t{2})));
  window_->UpdateActions(window_->Grid(dsSchema));
  EXPECT_FALSE(window_->Grid(dsSchemaDB2)->isEnabled());
  EXPECT_EQ(hidden(dsRelations), QStringList({"TARGETNAME", "TARGETTYPE", "SYNCACTIONS"}));
  EXPECT_EQ(hidden(dsFields), QStringList({"TARGETNAME", "OPTIONS"}));
  // Its only group is the source group, where relations are defined.
  EXPECT_EQ(window_->Model()->Set(dsSchemaDB1).Value("GROUPID").AsInteger(), 0);
  Screenshot(window_.get(), "editor-history");
  // The narrow left panel shows every column of the schema grid.
  QApplication::processEvents();
  EXPECT_EQ(window_->Grid(dsSchema)->horizontalScrollBar()->maximum(), 0);
  ASSERT_TRUE(schemas.Locate("SCHEMAID", Variant(int32_t{1})));
  EXPECT_TRUE(window_->Grid(dsSchemaDB2)->isEnabled());
  EXPECT_TRUE(hidden(dsRelations).isEmpty());
  EXPECT_TRUE(hidden(dsFields).isEmpty());
}

}  // namespace
}  // namespace tandor::manager::test
