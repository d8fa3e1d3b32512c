#pragma once
// Window placement in the layout file (TANDOR.DSK): one section per program
// and screen size, keys Form.WindowState (0 normal, 1 minimized, 2
// maximized), Form.Left, Form.Top, Form.Width, Form.Height.
#include <QString>
#include <optional>

#include "CmdLine.h"

class QWidget;

namespace tandor {
class TIniFile;
}

namespace tandor::gui {

// The layout file: none with "NOSET"; else "SI:"; else [Global] Ini.Layout
// of the settings file; else TANDOR.DSK beside the program.
std::optional<QString> LayoutFile(const TCmdLineOptions& Options, const TIniFile& Settings);
// "<program file name>-<width>x<height>" of the primary screen.
QString LayoutSection(const QString& Program, int Width, int Height);

// Restores Window from the file (size and state always, position where the
// platform places windows itself; Wayland does not). Returns the state read.
int RestorePlacement(QWidget* Window, const QString& File, const QString& Section);
void SavePlacement(const QWidget* Window, const QString& File, const QString& Section);

// Whether the Shift key is held down now.
bool ShiftHeld();

}  // namespace tandor::gui
