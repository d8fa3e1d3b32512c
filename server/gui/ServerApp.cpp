/*
 * Runs the server with its window. It creates the application and takes the single-instance lock
 * when the settings ask for it. It then builds the window, restores its placement and shows it as
 * the start mode and the saved state say, and runs the event loop. While the loop runs,
 * signalWindow points at the window, so RequestClose can close it from another thread through a
 * queued call. Exit codes are 3 when another instance holds the lock, 1 when setup throws, and
 * otherwise the event loop's result.
 */
#include "ServerApp.h"

#include <QApplication>
#include <QFileInfo>
#include <QScreen>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "DataModule.h"
#include "Images.h"
#include "IniFile.h"
#include "InstanceGuard.h"
#include "Placement.h"
#include "ServerApplication.h"
#include "ServerWindow.h"

namespace tandor::gui {

namespace {

// The window a stop signal closes; set while the event loop runs.
std::mutex windowMutex;
// RequestClose reads this from any thread while the main thread's scope object writes it, so every
// access goes through windowMutex.
TServerWindow* signalWindow = nullptr;  // guarded by windowMutex

// Publishes the window for the scope's lifetime and clears the pointer when the scope ends. After
// that, RequestClose returns false instead of queueing a call to the window.
struct TSignalWindowScope {
  explicit TSignalWindowScope(TServerWindow* Window) {
    const std::lock_guard<std::mutex> lock(windowMutex);
    signalWindow = Window;
  }
  ~TSignalWindowScope() {
    const std::lock_guard<std::mutex> lock(windowMutex);
    signalWindow = nullptr;
  }
};

}  // namespace

bool RequestClose() {
  const std::lock_guard<std::mutex> lock(windowMutex);
  // Before the scope is entered or after it has ended there is no window to close.
  if (!signalWindow) return false;
  // Closing stops the tasks, waits for a run on the main thread and ends the
  // program, exactly as the Exit command does.
  QMetaObject::invokeMethod(
      signalWindow, [w = signalWindow] { w->close(); }, Qt::QueuedConnection);
  return true;
}

int RunServerWindow(int argc, char** argv, const TCmdLineOptions& Options,
                    const std::string& IniPath) {
  TServerApplication app(argc, argv);
  QApplication::setApplicationName("TandorServer");
  QApplication::setWindowIcon(AppIcon());
  // The window may be hidden or only in the notification area, so closing the last visible window
  // must not end the event loop.
  QApplication::setQuitOnLastWindowClosed(false);
  try {
    TIniFile ini(IniPath);
    // The instance guard runs before anything connects.
    std::unique_ptr<TInstanceGuard> guard;
    // InstanceId defaults to 20. The guard lives until this function returns, so the lock is held
    // for the whole run.
    if (ini.ReadBool(kServerSection, "OnlyOneInstance", false)) {
      const int id = ini.ReadInteger(kServerSection, "InstanceId", 20);
      guard = std::make_unique<TInstanceGuard>(id);
      if (!guard->Acquire()) {
        std::cerr << "TandorServer: another server with InstanceId " << id
                  << " runs already (process " << guard->Holder() << ", lock file "
                  << guard->FileName().toStdString() << "); this one ends.\n";
        return 3;
      }
    }
    TServerWindow window(ini, Options);
    const QSize screen =
        QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size() : QSize(0, 0);
    const std::optional<QString> layout = LayoutFile(Options, ini);
    const QString section = LayoutSection(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName(),
                                          screen.width(), screen.height());
    window.SetLayout(layout, section);
    int state = 0;
    // Holding Shift at start skips the saved placement. A failure while reading it is only
    // reported, and the window keeps its default geometry.
    if (layout && !ShiftHeld()) {
      try {
        state = RestorePlacement(&window, *layout, section);
      } catch (const std::exception& e) {
        std::cerr << "TandorServer: " << e.what() << "\n";
      }
    }
    window.Start();
    // Hidden shows nothing and Minimized overrides the saved state; otherwise a saved state of 2
    // maximizes the window and 1 minimizes it.
    switch (window.StartMode()) {
      case TServerWindow::TStartMode::Hidden:
        break;
      case TServerWindow::TStartMode::Minimized:
        window.showMinimized();
        break;
      default:
        if (state == 2)
          window.showMaximized();
        else if (state == 1)
          window.showMinimized();
        else
          window.show();
    }
    // The scope is declared after the window, so the pointer is cleared before the window is
    // destroyed.
    const TSignalWindowScope signalScope(&window);
    return app.exec();
  } catch (const std::exception& e) {
    // Any exception during setup, including one from opening the settings file, ends the program
    // with code 1.
    std::cerr << "TandorServer: " << IniPath << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace tandor::gui
