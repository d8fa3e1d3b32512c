#pragma once
// The manager's data module: the shared module with one file-and-terminal
// logger that serves the engine as both its database log and its
// replication log, writing into the main window's log terminal, and the
// manager's own settings (KeyLength, MaxLogLines, IBUtilPath).
//
// Main thread only; the terminal belongs to the window and must outlive
// the loggers (the window clears it with SetTerminal(nullptr) first).
#include <string>

#include "DataModule.h"

class TTerminalSink;

namespace tandor::manager {

inline constexpr int kDefaultKeyLength = 255;

class TManagerDataModule : public TTandorDataModule {
 public:
  using TTandorDataModule::TTandorDataModule;
  ~TManagerDataModule() override;

  // Where the logger writes besides its file; applies to the current one.
  void SetTerminal(TTerminalSink* terminal);
  TTerminalSink* Terminal() const { return terminal_; }

  void CreateLoggers(TTandor& Engine) override;

 private:
  TTerminalSink* terminal_ = nullptr;
};

// The manager's settings beyond the shared ones, as its settings dialog
// shows them: texts, stored as typed.
struct TManagerSettings {
  std::string KeyLength;   // manager section
  std::string IBUtilPath;  // main section
};
TManagerSettings ReadManagerSettings(const TIniFile& ini);
void WriteManagerSettings(TIniFile& ini, const TManagerSettings& s);
// The key length passed to object creation; 255 when unset or no number.
int KeyLength(const TIniFile& ini);
// Lines kept in the log terminal; current when unset.
int MaxLogLines(const TIniFile& ini, int current);

}  // namespace tandor::manager
