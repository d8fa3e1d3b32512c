// The component package: the shared library Quorvel_VCL used by a program
// of its own, and the Designer plugin that offers the terminal view.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QPluginLoader>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TempDir.h"
#include "logging/EventLog.h"
#include "logging/LogTerm.h"
#include "logging/Terminal.h"

#ifdef QUORVEL_DESIGNER_PLUGIN
#include <QUiLoader>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#endif

namespace {

// dladdr finds the loaded object that contains the address. Only the file name is returned, and an
// empty string when the lookup fails, so the callers' prefix check then fails instead of crashing.
std::string LibraryOf(const void* aAddress) {
  Dl_info info{};
  if (::dladdr(aAddress, &info) == 0 || !info.dli_fname) return {};
  return std::filesystem::path(info.dli_fname).filename().string();
}

// The code runs from the shared library, not from a static copy.
TEST(Quorvel, ComponentsComeFromTheSharedLibrary) {
  // rfind with position 0 can only match at the start, so this is a prefix test that also accepts
  // versioned names such as libQuorvel_VCL.so.1.
  EXPECT_EQ(
      LibraryOf(reinterpret_cast<const void*>(&ExpandLogFileName)).rfind("libQuorvel_VCL.so", 0),
      0u);
  EXPECT_EQ(LibraryOf(reinterpret_cast<const void*>(&TTerminal::staticMetaObject))
                .rfind("libQuorvel_VCL.so", 0),
            0u);
  EXPECT_EQ(
      LibraryOf(reinterpret_cast<const void*>(&EventTypeSeverity)).rfind("libQuorvel_VCL.so", 0),
      0u);
}

// One logger writes both to the terminal and to a file. The "%d" in the file name becomes 0 here,
// and the terminal shows the line break as "\n" while the file keeps CR LF.
TEST(Quorvel, FileAndTerminalLoggerWorkThroughTheLibrary) {
  TempDir dir;
  TTerminal terminal;
  TFileTermLogger logger;
  logger.SetTerminal(&terminal);
  logger.SetLogFile(dir.File("app%d.log"));
  logger.SetLogFlags({lfAutoCR});
  logger.SetMaxLineLength(0);
  logger.SetAutoOpen(true);
  logger.Log("", 0, "from a program of its own");
  // Applies the queued text directly, without waiting for the event loop.
  terminal.ProcessPending();
  EXPECT_EQ(terminal.toPlainText(), "from a program of its own\n");
  std::ifstream in(dir.File("app0.log"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "from a program of its own\r\n");
}

#ifdef QUORVEL_DESIGNER_PLUGIN

TEST(DesignerPlugin, OffersTheTerminalInTheCommunicationGroup) {
  // The plugin path comes from a compile definition, so these tests exist only when the build
  // defines it.
  QPluginLoader loader(QStringLiteral(QUORVEL_DESIGNER_PLUGIN));
  ASSERT_TRUE(loader.load()) << loader.errorString().toStdString();
  auto* entry = qobject_cast<QDesignerCustomWidgetInterface*>(loader.instance());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name(), "TTerminal");
  EXPECT_EQ(entry->group(), "Communication");
  EXPECT_EQ(entry->includeFile(), "logging/Terminal.h");
  EXPECT_FALSE(entry->isContainer());
  EXPECT_TRUE(entry->domXml().contains("class=\"TTerminal\""));
  // createWidget has a null parent, so the unique_ptr is the widget's only owner.
  std::unique_ptr<QWidget> widget(entry->createWidget(nullptr));
  auto* terminal = qobject_cast<TTerminal*>(widget.get());
  ASSERT_NE(terminal, nullptr);
  EXPECT_TRUE(terminal->isReadOnly());
}

// A form made in Designer loads with the terminal and its MaxLines.
TEST(DesignerPlugin, FormWithTerminalLoads) {
  QUiLoader loader;
  // Removing the default paths makes the loader find TTerminal only through the plugin built
  // alongside these tests.
  loader.clearPluginPaths();
  loader.addPluginPath(QFileInfo(QStringLiteral(QUORVEL_DESIGNER_PLUGIN)).absolutePath());
  EXPECT_TRUE(loader.availableWidgets().contains("TTerminal"));
  QByteArray form(
      "<ui version=\"4.0\"><class>Form</class>"
      "<widget class=\"QWidget\" name=\"Form\">"
      " <widget class=\"TTerminal\" name=\"DBLog\">"
      "  <property name=\"MaxLines\"><number>3</number></property>"
      " </widget>"
      "</widget></ui>");
  QBuffer buffer(&form);
  buffer.open(QIODevice::ReadOnly);
  std::unique_ptr<QWidget> root(loader.load(&buffer));
  ASSERT_NE(root, nullptr) << loader.errorString().toStdString();
  auto* terminal = root->findChild<TTerminal*>("DBLog");
  ASSERT_NE(terminal, nullptr);
  EXPECT_EQ(terminal->MaxLines(), 3);
  // Five lines under MaxLines 3 leave the newest three.
  for (int i = 1; i <= 5; ++i) terminal->Log("line " + std::to_string(i));
  terminal->ProcessPending();
  EXPECT_EQ(terminal->toPlainText(), "line 3\nline 4\nline 5");
}

#endif

}  // namespace

// Uses the offscreen platform unless one is already set, so widgets work without a display.
// QApplication must exist before any test creates a widget.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
