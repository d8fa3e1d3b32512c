#pragma once
// The manager's window under the offscreen platform on a real, empty
// configuration database, and helpers that drive its modal dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "IniFile.h"
#include "SchemaEditor.h"
#include "TableDialogs.h"
#include "TestBed.h"
#include "TestDatabase.h"
#include "core/Tandor.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << '{' << l.join("|").toStdString() << '}';
}
QT_END_NAMESPACE

namespace tandor::manager::test {

using tandor::test::Backend;

// Tries f until it returns true, for about three seconds at most, so a
// dialog that never shows cannot leak into a later test.
inline void Retry(std::function<bool()> f, int left = 300) {
  QTimer::singleShot(left == 300 ? 0 : 10, [f, left] {
    if (!f() && left > 0) Retry(f, left - 1);
  });
}

// Answers the next modal message box with a button of this text.
inline void AnswerNextBox(const QString& button, QString* text = nullptr) {
  Retry([button, text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return false;
    if (text) *text = box->text();
    for (QAbstractButton* b : box->buttons())
      if (b->text().remove('&') == button) {
        b->click();
        return true;
      }
    box->reject();
    return true;
  });
}

// Runs f on the next modal widget of type T once it shows.
template <class T>
void OnNextModal(std::function<void(T*)> f) {
  Retry([f] {
    auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!w) return false;
    f(w);
    return true;
  });
}

inline void Screenshot(QWidget* w, const std::string& name) {
  if (const char* dir = std::getenv("TANDOR_SCREENSHOTS"))
    w->grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

class WindowFixtureBase {
 protected:
  void Start(Backend backend) {
    db_ = std::make_unique<tandor::test::TestDatabase>(backend);
    TTandor engine;
    engine.SetConfigDatabase(&db_->db());
    engine.CreateConfigDatabase(false);
    engine.WriteEnvValue(&db_->db(), "", kTandorVersion, "_VERSION");
    engine.SetConfigDatabase(nullptr);
    dir_ = std::make_unique<tandor::test::TempDir>("ini");
    iniPath_ = (dir_->path() / "TANDOR.ini").string();
    std::ofstream(iniPath_) << "[Tandor]\nDBLog.FileName=" << (dir_->path() / "man.log").string()
                            << "\n[Tandor.ConfigDatabase]\nDatabaseName=" << db_->connectionString()
                            << "\nUser=SYSDBA\nPassword="
                            << TTandor::ScramblePassword(tandor::test::SysdbaPassword(), true)
                            << "\n";
    ini_ = std::make_unique<TIniFile>(iniPath_);
    window_ = std::make_unique<TSchemaEditor>(*ini_, TCmdLineOptions{});
    window_->show();
  }
  void Stop() {
    OnRecordDialogShown = nullptr;
    if (window_ && window_->Model()) window_->Model()->Modified = false;
    window_.reset();
  }
  void Exec(const std::string& sql) { db_->Exec(sql); }
  std::string Rows(const std::string& sql) { return tandor::test::QueryRows(db_->db(), sql); }
  // Opens the schema editor page with the given grid focused.
  void Focus(TEditorSet set) {
    // A dialog that just closed may still hold the activation.
    if (!window_->isActiveWindow()) {
      window_->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    if (window_->Pages()->currentIndex() != (set >= dsStatSchema ? 2 : 1))
      window_->Pages()->setCurrentIndex(set >= dsStatSchema ? 2 : 1);
    window_->Grid(set)->setFocus();
    window_->UpdateActions(window_->Grid(set));
  }

  std::unique_ptr<tandor::test::TestDatabase> db_;
  std::unique_ptr<tandor::test::TempDir> dir_;
  std::string iniPath_;
  std::unique_ptr<TIniFile> ini_;
  std::unique_ptr<TSchemaEditor> window_;
};

class WindowTest : public ::testing::Test, public WindowFixtureBase {
 protected:
  void SetUp() override { Start(Backend::Embedded); }
  void TearDown() override { Stop(); }
};

// The same on each backend, for tests whose statements matter.
class WindowBackendTest : public ::testing::TestWithParam<Backend>, public WindowFixtureBase {
 protected:
  void SetUp() override { Start(GetParam()); }
  void TearDown() override { Stop(); }
};

}  // namespace tandor::manager::test
