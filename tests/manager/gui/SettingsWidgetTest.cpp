// The manager's settings dialog (the shared dialog with the manager's
// controls) and its about box, driven through their controls.
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <optional>

#include "ManagerSettingsDialog.h"
#include "WindowFixture.h"
#include "logging/Terminal.h"

namespace tandor::manager::test {
namespace {

// Window tests for the settings and about dialogs, each opened through its window action.
class SettingsWidgetTest : public WindowTest {
 protected:
  // Types into an edit as the user does (the local-database check follows
  // typing, not programmatic changes).
  static void Retype(QLineEdit* e, const QString& text) {
    e->setFocus();
    // Clearing with a Delete key press rather than clear() makes the removal count as typing too.
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
  }
  // Lists the tab captions in order.
  static QStringList Tabs(QTabWidget* t) {
    QStringList out;
    for (int i = 0; i < t->count(); ++i) out << t->tabText(i);
    return out;
  }
  // A control that is part of the dialog and not hidden by it.
  static bool Shown(QWidget* d, const char* name) {
    auto* w = d->findChild<QWidget*>(name);
    EXPECT_NE(w, nullptr) << name;
    // isHidden is true only for explicitly hidden widgets, so a control on a tab not currently
    // shown still counts as shown.
    return w && !w->isHidden();
  }
};

TEST_F(SettingsWidgetTest, ShowsTheManagersControlsAndSavesThemWithTheSharedOnes) {
  // These values are set in advance so the test can check that controls hidden in the manager keep
  // them when saving.
  ini_->WriteString("Tandor", "MultiThreading", "1");
  ini_->WriteString("Tandor", "ReplLog.FileName", "/var/log/repl.log");
  ini_->WriteString(kManagerSection, "KeyLength", "120");
  bool checked = false;
  OnNextModal<TManSettingsDialog>([&](TManSettingsDialog* d) {
    checked = true;
    EXPECT_EQ(Tabs(d->Pages()),
              QStringList({"Config.database", "Appearence", "Log", "Replication"}));
    for (const char* n :
         {"Database", "UserName", "Password", "ScrambleButton", "ObjPrefix", "SQLDialect",
          "CharSet", "IniFile", "MaxLines", "DBLogGroup", "DBLog", "LogErrSQLCmds", "LogVerbose",
          "NowAsUTC", "KeyLength", "IBUtilPath", "EnvironmentButton", "HelpBtn"})
      EXPECT_TRUE(Shown(d, n)) << n;
    for (const char* n :
         {"ShowOnSysTray", "RunMinimized", "OnlyOneInstance", "InstanceId", "MultiThreading",
          "MaxReplThreads", "MultiThreadingLabel", "ReplLogGroup", "OfflineDir"})
      EXPECT_FALSE(Shown(d, n)) << n;
    // Captions go with their controls.
    for (const char* n : {"InstanceId", "OfflineDir", "MaxReplThreads"}) {
      auto* w = d->findChild<QWidget*>(n);
      auto* form = qobject_cast<QFormLayout*>(w->parentWidget()->layout());
      ASSERT_NE(form, nullptr);
      EXPECT_TRUE(form->labelForField(w)->isHidden()) << n;
    }
    EXPECT_EQ(d->findChild<QCheckBox*>("LogVerbose")->text(), "Verbose log");
    EXPECT_EQ(d->findChild<QLineEdit*>("IniFile")->text(), QString::fromStdString(iniPath_));
    EXPECT_EQ(d->KeyLength->text(), "120");
    for (int i = 0; i < d->Pages()->count(); ++i) {
      d->Pages()->setCurrentIndex(i);
      Screenshot(d, "manager-settings-" + std::to_string(i));
    }
    d->Pages()->setCurrentIndex(2);
    d->findChild<QLineEdit*>("DBLog")->setText(QString::fromStdString(dir_->path() / "b.log"));
    d->findChild<QLineEdit*>("MaxLines")->setText("40");
    d->KeyLength->setText("");
    d->IBUtilPath->setText("/opt/firebird/bin");
    d->findChild<QPushButton*>("OKBtn")->click();
  });
  window_->Action("ConfigAction")->trigger();
  ASSERT_TRUE(checked);
  TIniFile file(iniPath_);
  EXPECT_EQ(file.ReadString("Tandor", "DBLog.FileName", ""), (dir_->path() / "b.log").string());
  EXPECT_EQ(file.ReadString(kManagerSection, "MaxLogLines", ""), "40");
  // The emptied key length is written as an empty value; the default "?" would show if the key
  // were missing.
  EXPECT_EQ(file.ReadString(kManagerSection, "KeyLength", "?"), "");
  EXPECT_EQ(file.ReadString("Tandor", "IBUtilPath", ""), "/opt/firebird/bin");
  // The hidden controls' values are saved unchanged.
  EXPECT_EQ(file.ReadString("Tandor", "ReplLog.FileName", ""), "/var/log/repl.log");
  EXPECT_EQ(file.ReadString("Tandor", "MultiThreading", ""), "1");
  // The window follows the new settings.
  EXPECT_EQ(window_->Log()->MaxLines(), 40);
  // With no key length set, the window uses 255.
  EXPECT_EQ(window_->KeyLength(), 255);

  // An empty or wrong key length shows as the length in effect.
  ini_->WriteString(kManagerSection, "KeyLength", "twelve");
  checked = false;
  OnNextModal<TManSettingsDialog>([&](TManSettingsDialog* d) {
    checked = true;
    EXPECT_EQ(d->KeyLength->text(), "255");
    d->reject();
  });
  window_->Action("ConfigAction")->trigger();
  EXPECT_TRUE(checked);
  EXPECT_EQ(TIniFile(iniPath_).ReadString(kManagerSection, "KeyLength", ""), "twelve");
}

TEST_F(SettingsWidgetTest, ALocalConfigurationDatabaseIsOfferedTheLocalhostPrefix) {
  ini_->WriteString("Tandor", "MultiThreading", "1");
  QString warning;
  OnNextModal<TManSettingsDialog>([&](TManSettingsDialog* d) {
    Retype(d->findChild<QLineEdit*>("Database"), "/data/cfg.fdb");
    // "Yes" accepts the prefix, which is then saved as the configuration database name.
    AnswerNextBox("Yes", &warning);
    d->findChild<QPushButton*>("OKBtn")->click();
  });
  window_->Action("ConfigAction")->trigger();
  // The hidden multi-threading box is neither mentioned nor changed.
  EXPECT_EQ(warning,
            "You have probably entered configuration database as Local server database. This is "
            "not compatible to multi-threading. Use \"localhost:/data/cfg.fdb\" prefix to enable "
            "it. ");
  TIniFile file(iniPath_);
  EXPECT_EQ(file.ReadString("Tandor.ConfigDatabase", "DatabaseName", ""),
            "localhost:/data/cfg.fdb");
  // The hidden multi-threading setting is unchanged.
  EXPECT_EQ(file.ReadString("Tandor", "MultiThreading", ""), "1");
}

// The shared dialog as the server shows it: the multi-threading box sits on
// another page than the database name and is still unchecked by the check.
TEST_F(SettingsWidgetTest, TheLocalDatabaseCheckUnchecksMultiThreadingOnItsOtherPage) {
  ini_->WriteString("Tandor", "MultiThreading", "1");
  ui::TServerSettingsForm form("Tandor.Server");
  form.Load(*ini_);
  std::optional<ui::TServerSettingsForm> saved;
  gui::TServerSettingsDialog d(
      form, "TANDOR.ini", [&](const ui::TServerSettingsForm& f) { saved = f; }, nullptr);
  d.show();
  d.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
  ASSERT_EQ(d.Pages()->currentIndex(), 0);
  // The server hides no pages, so all five show.
  EXPECT_EQ(d.Pages()->count(), 5);  // nothing hidden in the server
  QString warning;
  Retype(d.findChild<QLineEdit*>("Database"), "/data/cfg.fdb");
  // "No" declines the prefix, but the check still unchecks multi-threading on its page.
  AnswerNextBox("No", &warning);
  d.findChild<QPushButton*>("OKBtn")->click();
  EXPECT_TRUE(warning.endsWith("Multi-threading checkbox has been unchecked."))
      << warning.toStdString();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->Checks["MultiThreading"], ui::TCheck::Unchecked);
  EXPECT_EQ(saved->Text["Database"], "/data/cfg.fdb");  // No keeps the name
}

TEST_F(SettingsWidgetTest, AboutShowsTheManagersVersion) {
  bool checked = false;
  // The about box is matched as a plain QDialog and identified by its object name.
  OnNextModal<QDialog>([&](QDialog* d) {
    checked = true;
    EXPECT_EQ(d->objectName(), "TAboutDlg");
    EXPECT_EQ(d->findChild<QLabel*>("ProductName")->text(), "Tandor Manager");
    EXPECT_EQ(d->findChild<QLabel*>("Version")->text(), "Version 2.0 (Build 23.1)");
    EXPECT_TRUE(d->findChild<QLabel*>("ProductName")->font().bold());
    Screenshot(d, "manager-about");
    d->accept();
  });
  window_->Action("AboutAction")->trigger();
  EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace tandor::manager::test
