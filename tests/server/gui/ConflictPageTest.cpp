// The "Manual log table" page on real databases: a change kept for manual
// treatment shows its conflict report as XML. Texts from the database
// (grid, fields, description) are decoded as UTF-8 on a UTF8 connection and
// as Latin-1 otherwise, so no byte is lost; the report is UTF-8 whatever
// the database holds, as the engine writes it.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "ReplFixture.h"
#include "ServerFixture.h"
#include "ServerWindow.h"
#include "TablePage.h"
#include "Task.h"

namespace tandor::test {
namespace {

using namespace tandor::gui;

class ConflictPageTest : public ReplTest {
 protected:
  void SetUp() override {
    ReplTest::SetUp();
    // The connections of the engine use the database's character set.
    Cfg("UPDATE DATABASES SET CHARSET='" + DatabaseCharSet() + "'");
    CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))");
    // NAME: a conflicting target value leaves the record and is reported.
    AddRelation(1, "T", {{"ID", 1}, {"NAME", 2, 32}});
    Deploy();
  }
  void TearDown() override {
    window_.reset();
    ReplTest::TearDown();
  }
  template <class Pred>
  bool WaitFor(Pred p, int ms = 20000) {
    for (int i = 0; i < ms / 20 && !p(); ++i) QTest::qWait(20);
    return p();
  }
  // Selects a task and waits for the window's update tick to take the
  // selection: the tick leaves the table pages of a task no longer
  // selected, so a page used before that tick may be emptied under the
  // test (under load the tick can come late).
  void Select(TServerWindow& w, int index) {
    w.SelectTask(index);
    const QString name = QString::fromStdString(w.Module().Tasks()[index]->TaskName);
    auto* current = w.findChild<QLabel*>("CurName");
    ASSERT_TRUE(current);
    ASSERT_TRUE(WaitFor([&] { return current->text() == name; })) << "task " << index;
  }
  // "é" as the database stores it.
  virtual std::string EAcute() const = 0;

  void ShowsTheReportDecoded() {
    const std::string e = EAcute();
    App({"INSERT INTO T (ID,NAME) VALUES (1,'a')"});
    file_.Write("[Tandor]\n" + file_.LogKeys() + ConfigSection(db_->connectionString()) +
                "[Tandor.Task.on]\nReplType=0\nSchemaId=1\nReplOptions=10\n");
    TCmdLineOptions options;
    options.Disabled = true;
    window_ = std::make_unique<TServerWindow>(file_.ini(), options);
    TServerWindow& w = *window_;
    w.Start();
    w.show();
    Select(w, 0);
    auto* replicate = w.findChild<QAction*>("ReplicateAction");
    replicate->trigger();
    ASSERT_EQ(Tgt1("SELECT NAME FROM T"), "a\n") << file_.DBLog();
    tgt1_->Exec("UPDATE T SET NAME='Zo" + e + "' WHERE ID=1");
    App({"UPDATE T SET NAME='Chlo" + e + "' WHERE ID=1"});
    ASSERT_TRUE(WaitFor([&] { return replicate->isEnabled(); }));
    replicate->trigger();
    ASSERT_EQ(Src("SELECT COUNT(*) FROM REPL$MAN"), "1\n") << file_.DBLog();

    auto* pages = w.findChild<QTabWidget*>("PageControl1");
    auto* page = w.findChild<TTablePage*>("ReplManPage");
    ASSERT_TRUE(page);
    pages->setCurrentWidget(page);
    QTableWidget* grid = page->Grid();
    ASSERT_EQ(grid->rowCount(), 1) << file_.DBLog();
    for (int c = 0; c < grid->columnCount(); ++c) {
      const QString h = grid->horizontalHeaderItem(c)->text();
      EXPECT_EQ(grid->isColumnHidden(c), h == "CONFLICT") << h.toStdString();
    }
    const QString zoe = QString::fromUtf8("Zo\xC3\xA9"), chloe = QString::fromUtf8("Chlo\xC3\xA9");
    auto* xml = page->findChild<QPlainTextEdit*>("ConflictXML");
    ASSERT_TRUE(xml);
    EXPECT_TRUE(xml->isReadOnly());
    const QString report = xml->toPlainText();
    EXPECT_TRUE(report.startsWith('<')) << report.toStdString();
    EXPECT_TRUE(report.contains(zoe)) << report.toStdString();
    EXPECT_FALSE(report.contains(QChar::ReplacementCharacter)) << report.toStdString();
    // The logged values of the change, decoded the same way.
    auto* fields = page->findChild<QTableWidget*>("FieldsGrid");
    bool found = false;
    QString cells;
    for (int r = 0; r < fields->rowCount(); ++r)
      for (int c = 0; c < fields->columnCount(); ++c) {
        found = found || (fields->item(r, c) && fields->item(r, c)->text() == chloe);
        cells += (fields->item(r, c) ? fields->item(r, c)->text() : "-") + "|";
      }
    EXPECT_TRUE(found) << "no field shows the new value: " << cells.toStdString();
    auto* description = page->findChild<QPlainTextEdit*>("Description");
    EXPECT_TRUE(description->toPlainText().contains("\"NAME\""))
        << description->toPlainText().toStdString();
  }

  SettingsFile file_;
  std::unique_ptr<TServerWindow> window_;
};

class Latin1ConflictPage : public ConflictPageTest {
  std::string DatabaseCharSet() const override { return "NONE"; }
  std::string EAcute() const override { return "\xE9"; }
};
class Utf8ConflictPage : public ConflictPageTest {
  std::string DatabaseCharSet() const override { return "UTF8"; }
  std::string EAcute() const override { return "\xC3\xA9"; }
};

TEST_P(Latin1ConflictPage, ShowsTheReportDecoded) { ShowsTheReportDecoded(); }
TEST_P(Utf8ConflictPage, ShowsTheReportDecoded) { ShowsTheReportDecoded(); }

INSTANTIATE_TEST_SUITE_P(Backends, Latin1ConflictPage, ::testing::Values(Backend::Embedded),
                         BackendTestName);
INSTANTIATE_TEST_SUITE_P(Backends, Utf8ConflictPage, ::testing::Values(Backend::Embedded),
                         BackendTestName);

}  // namespace
}  // namespace tandor::test
