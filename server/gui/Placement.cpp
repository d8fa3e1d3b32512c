/*
 * Chooses the layout file and reads and writes one window's rectangle and state in a section of
 * it. SavePlacement stores the rectangle inside the frame, and RestorePlacement applies it with
 * setGeometry, so saving and restoring leaves the window where it was. The state (0 normal, 1
 * minimized, 2 maximized) is stored alongside the rectangle.
 */
#include "Placement.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QWidget>

#include "FieldControls.h"
#include "IniFile.h"

namespace tandor::gui {

std::optional<QString> LayoutFile(const TCmdLineOptions& Options, const TIniFile& Settings) {
  // NoSettings wins over everything, even an explicitly given layout file.
  if (Options.NoSettings) return std::nullopt;
  // An option that is present but empty falls through to the settings file.
  if (Options.LayoutFile && !Options.LayoutFile->empty()) return FromStd(*Options.LayoutFile);
  const std::string fromIni = Settings.ReadString("Global", "Ini.Layout", "");
  if (!fromIni.empty()) return FromStd(fromIni);
  return QDir(QCoreApplication::applicationDirPath()).filePath("TANDOR.DSK");
}

QString LayoutSection(const QString& Program, int Width, int Height) {
  // For example "TandorServer" on a 1920x1080 screen gives "TandorServer-1920x1080", so each
  // screen size keeps its own placement.
  return QString("%1-%2x%3").arg(Program).arg(Width).arg(Height);
}

int RestorePlacement(QWidget* Window, const QString& File, const QString& Section) {
  TIniFile ini(ToStd(File));
  const std::string s = ToStd(Section);
  // Without a section the window keeps its geometry and 0, the normal state, is returned.
  if (!ini.SectionExists(s)) return 0;
  const QRect now = Window->geometry();
  // Missing keys default to the current geometry, so a partial section changes only the values it
  // has.
  const QRect r(ini.ReadInteger(s, "Form.Left", now.left()),
                ini.ReadInteger(s, "Form.Top", now.top()),
                ini.ReadInteger(s, "Form.Width", now.width()),
                ini.ReadInteger(s, "Form.Height", now.height()));
  // A rectangle of 100x80 or smaller is ignored, so a collapsed entry cannot shrink the window to
  // an unusable size.
  if (r.width() > 100 && r.height() > 80) {
    // The rectangle inside the frame, as SavePlacement wrote it: move()
    // would place the frame there and shift the window by the title bar
    // on every start.
    if (QGuiApplication::platformName() == "wayland")
      Window->resize(r.size());
    else
      Window->setGeometry(r);
  }
  const int state = ini.ReadInteger(s, "Form.WindowState", 0);
  // Only the maximized state is applied here; state 1 is returned for the caller to act on when it
  // shows the window.
  if (state == 2) Window->setWindowState(Qt::WindowMaximized);
  return state;
}

void SavePlacement(const QWidget* Window, const QString& File, const QString& Section) {
  TIniFile ini(ToStd(File));
  const std::string s = ToStd(Section);
  const Qt::WindowStates st = Window->windowState();
  // Minimized is checked first, so it wins when both flags are set.
  const int state = st & Qt::WindowMinimized ? 1 : st & Qt::WindowMaximized ? 2 : 0;
  // The rectangle inside the frame (RestorePlacement sets the same); for a
  // minimized or maximized window its normal rectangle.
  const QRect r = state == 0 ? Window->geometry() : Window->normalGeometry();
  // The five writes are grouped into one batch and committed together.
  TIniBatch batch(ini);
  ini.WriteInteger(s, "Form.WindowState", state);
  ini.WriteInteger(s, "Form.Left", r.left());
  ini.WriteInteger(s, "Form.Top", r.top());
  ini.WriteInteger(s, "Form.Width", r.width());
  ini.WriteInteger(s, "Form.Height", r.height());
  batch.Commit();
}

bool ShiftHeld() { return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier; }

}  // namespace tandor::gui
