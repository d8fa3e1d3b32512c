#pragma once
// A loaded transfer library ("transfer_" + name + ".150.so") with at most
// one open session. Every entry point is resolved when the library loads,
// so a library missing one is refused before anything is sent. Result codes
// of the library become ETandorError: 1 "Null handle", 2 "Bad transfer
// handle", 3 the library's own message. The session is closed and the
// library freed on destruction.
#include <cstdint>
#include <memory>
#include <string>

#include "offline/PluginLibrary.h"

class TStream;

namespace tandor {

class TTandor;

class TTransferLibrary {
 public:
  // Logs "Loading \"%s\" transfer library" (the file); raises
  // "Cannot load transfer library \"%s\"" (the file) when it cannot be
  // loaded, after logging the loader's reason at level 3.
  TTransferLibrary(TTandor& engine, const std::string& name);
  ~TTransferLibrary();
  TTransferLibrary(const TTransferLibrary&) = delete;
  TTransferLibrary& operator=(const TTransferLibrary&) = delete;

  // Logs "Session opening" and opens a session.
  void Open(bool atTarget, const std::string& params);
  // The package in stream, from position 0.
  void SendPackage(const std::string& name, TStream& stream);
  // Number of received packages whose names start with prefix.
  int32_t ReceivePackageNames(const std::string& prefix);
  std::string ReceivedPackageName(int32_t index);
  void ReceivePackage(const std::string& name, TStream& stream);
  void DeletePackage(const std::string& name);
  // Ends the session, if one is open; errors are logged, not raised.
  void Close();

  const std::string& FileName() const { return library_->Path(); }
  int32_t Handle() const { return handle_; }

 private:
  void Check(int32_t result);

  TTandor& engine_;
  std::string name_;
  std::unique_ptr<TPluginLibrary> library_;
  TTransferOpen open_;
  TTransferSendPackage send_;
  TTransferReceivePackageNames names_;
  TTransferGetReceivedPackageName name_at_;
  TTransferReceivePackage receive_;
  TTransferDeletePackage delete_;
  TTransferError error_;
  TTransferClose close_;
  int32_t handle_ = 0;
  bool opened_ = false;
};

}  // namespace tandor
