/*
 * Wires the manager's one file-and-terminal logger into the engine, and reads and writes the
 * manager's ini settings.
 */
#include "ManagerDataModule.h"

#include "SchemaEditorModel.h"
#include "logging/LogTerm.h"
#include "logging/TerminalSink.h"

namespace tandor::manager {

TManagerDataModule::~TManagerDataModule() {
  ShutdownTasks();
  // The logger's exception handler reaches into this object.
  FreeLoggers(Tandor);
}

void TManagerDataModule::SetTerminal(TTerminalSink* terminal) {
  terminal_ = terminal;
  // Only a logger of this kind takes the terminal. A null DBLog or another kind leaves just
  // terminal_ set, which the next CreateLoggers hands on.
  if (auto* l = dynamic_cast<TFileTermLogger*>(Tandor.DBLog)) l->SetTerminal(terminal);
}

void TManagerDataModule::CreateLoggers(TTandor& Engine) {
  auto logger = std::make_unique<TFileTermLogger>();
  logger->SetTerminal(terminal_);
  // A logger that cannot write its file never stops a command: the reason
  // shows in the terminal.
  logger->OnException = [this](TConnection&, const std::exception& E, const std::string&, uint8_t,
                               const std::string&) {
    // terminal_ is read when the handler runs, so after SetTerminal(nullptr) file errors are
    // dropped instead of reaching a terminal that is gone.
    if (terminal_) terminal_->Log(E.what());
  };
  SetLoggers(Engine, std::move(logger), nullptr);
}

TManagerSettings ReadManagerSettings(const TIniFile& ini) {
  // KeyLength goes through the integer read, so the dialog shows the number in effect: 255 when
  // unset.
  return {std::to_string(KeyLength(ini)), ini.ReadString(kMainSection, "IBUtilPath", "")};
}

void WriteManagerSettings(TIniFile& ini, const TManagerSettings& s) {
  ini.WriteString(kManagerSection, "KeyLength", s.KeyLength);
  ini.WriteString(kMainSection, "IBUtilPath", s.IBUtilPath);
}

int KeyLength(const TIniFile& ini) {
  return ini.ReadInteger(kManagerSection, "KeyLength", kDefaultKeyLength);
}

int MaxLogLines(const TIniFile& ini, int current) {
  return ini.ReadInteger(kManagerSection, "MaxLogLines", current);
}

}  // namespace tandor::manager
