// TandorMan: the editor of the replication configuration.
#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "CmdLine.h"
#include "IniFile.h"
#include "SchemaEditor.h"
#include "text/Variables.h"

namespace {

const char* kUsage =
    "Usage: TandorMan [-I:settings-file] [-IC:0|1] [-E:NAME=VALUE]... [-TRACESQL]\n"
    "\n"
    "Edits the replication configuration: databases, schemas, groups of target\n"
    "databases, relations and fields, in the configuration database named by the\n"
    "settings file (default: TANDOR.ini beside the program).\n"
    "\n"
    "  -I:file        settings file\n"
    "  -IC:0          do not check the settings file for changes\n"
    "  -E:NAME=VALUE  environment value for text macros\n"
    "  -TRACESQL      trace SQL statements\n"
    "  --help         this text\n";

}  // namespace

// The help words are checked before QApplication exists, so help text is printed without opening
// the window system.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h" || a == "/?") {
      std::cout << kUsage;
      return 0;
    }
  }
  // QApplication is built before ParseCmdLine because it takes argc by reference and removes its
  // own Qt arguments from argv.
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tandor Manager");
  const tandor::TCmdLineOptions options = tandor::ParseCmdLine(argc, argv);
  for (const std::string& w : options.Warnings) std::cerr << "TandorMan: " << w << "\n";
  // Without -I: the settings file is TANDOR.ini in the program's own directory.
  const std::string iniPath =
      options.IniFile
          ? *options.IniFile
          : (std::filesystem::path(tandor::text::ProgramDirectory()) / "TANDOR.ini").string();
  // Any failure in reading the settings or building the window is reported together with the
  // settings path, and the program exits with 1.
  try {
    tandor::TIniFile ini(iniPath);
    tandor::manager::TSchemaEditor window(ini, options);
    window.show();
    return app.exec();
  } catch (const std::exception& e) {
    std::cerr << "TandorMan: " << iniPath << ": " << e.what() << "\n";
    return 1;
  }
}
