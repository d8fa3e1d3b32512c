/*
 * Describes TTerminal to Qt Designer: the class name, the widget box group, the help texts, the
 * header that generated form code includes, and the XML placed on a form when the widget is
 * dropped there, which presets MaxLines to 100. createWidget builds a real TTerminal.
 */
#include "TerminalPlugin.h"

#include <QIcon>

#include "logging/Terminal.h"

TTerminalDesignerPlugin::TTerminalDesignerPlugin(QObject* aParent) : QObject(aParent) {}

QString TTerminalDesignerPlugin::name() const { return QStringLiteral("TTerminal"); }

QString TTerminalDesignerPlugin::group() const { return QStringLiteral("Communication"); }

QString TTerminalDesignerPlugin::toolTip() const {
  return QStringLiteral("Read-only log view fed from any thread");
}

QString TTerminalDesignerPlugin::whatsThis() const {
  return QStringLiteral(
      "Shows log output as whole lines or as a character stream (CR, LF, BS), keeping at most "
      "MaxLines lines. Text handed over from worker threads is shown in batches on the GUI "
      "thread.");
}

// The header path that code generated from forms will include.
QString TTerminalDesignerPlugin::includeFile() const {
  return QStringLiteral("logging/Terminal.h");
}

QIcon TTerminalDesignerPlugin::icon() const { return {}; }

// Designer will not accept child widgets dropped onto it.
bool TTerminalDesignerPlugin::isContainer() const { return false; }

QWidget* TTerminalDesignerPlugin::createWidget(QWidget* aParent) { return new TTerminal(aParent); }

bool TTerminalDesignerPlugin::isInitialized() const { return initialized_; }

// Only records the call, which isInitialized reports back to Designer.
void TTerminalDesignerPlugin::initialize(QDesignerFormEditorInterface*) { initialized_ = true; }

// The class attribute must equal name(), and the property name must match the MaxLines Q_PROPERTY.
QString TTerminalDesignerPlugin::domXml() const {
  return QStringLiteral(
      "<ui language=\"c++\">\n"
      " <widget class=\"TTerminal\" name=\"terminal\">\n"
      "  <property name=\"MaxLines\">\n"
      "   <number>100</number>\n"
      "  </property>\n"
      " </widget>\n"
      "</ui>\n");
}
