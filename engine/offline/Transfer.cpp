/*
 * Wraps a transfer plug-in library. The constructor loads "transfer_" + name and resolves its
 * entry points. Each operation passes the session handle, and for packages a TStreamBridge over
 * the caller's stream, to the library; Check then turns the result code into an ETandorError,
 * asking the library for its own text on a general error. Open starts the session. opened_ makes
 * Close run at most once per session, and the destructor calls Close.
 */
#include "offline/Transfer.h"

#include <fmt/printf.h>

#include "core/Tandor.h"
#include "logging/Stream.h"

namespace tandor {

TTransferLibrary::TTransferLibrary(TTandor& engine, const std::string& name)
    : engine_(engine), name_(name) {
  const std::string file = PluginFileName("transfer_", name);
  engine_.LogInfo(fmt::sprintf("Loading \"%s\" transfer library", file));
  // The loader's text is logged and replaced by a message that names the file; TandorError raises,
  // so library_ is set when the lookups below run.
  try {
    library_ = std::make_unique<TPluginLibrary>(file);
  } catch (const std::exception& e) {
    engine_.LogError(e.what());
    TandorError(fmt::sprintf("Cannot load transfer library \"%s\"", file), ekError);
  }
  open_ = library_->Entry<TTransferOpen>("TransferOpen");
  send_ = library_->Entry<TTransferSendPackage>("TransferSendPackage");
  names_ = library_->Entry<TTransferReceivePackageNames>("TransferReceivePackageNames");
  name_at_ = library_->Entry<TTransferGetReceivedPackageName>("TransferGetReceivedPackageName");
  receive_ = library_->Entry<TTransferReceivePackage>("TransferReceivePackage");
  delete_ = library_->Entry<TTransferDeletePackage>("TransferDeletePackage");
  error_ = library_->Entry<TTransferError>("TransferError");
  close_ = library_->Entry<TTransferClose>("TransferClose");
}

TTransferLibrary::~TTransferLibrary() { Close(); }

void TTransferLibrary::Check(int32_t result) {
  switch (result) {
    case TANDOR_TRANSFER_OK:
      return;
    case TANDOR_TRANSFER_NULL_HANDLE:
      TandorError("Null handle", ekError);
    case TANDOR_TRANSFER_BAD_HANDLE:
      TandorError("Bad transfer handle", ekError);
    case TANDOR_TRANSFER_ERROR: {
      char buf[1024] = {};
      // The library writes its message into a 1024-byte buffer; the last byte is forced to zero so
      // the text always ends inside the buffer.
      if (error_(handle_, buf, sizeof buf)) {
        buf[sizeof buf - 1] = '\0';
        TandorError(buf, ekError);
      }
      // A failure without a message must not pass for success.
      TandorError(
          fmt::sprintf("Transfer library \"%s\" failed without a message", library_->Path()),
          ekError);
    }
    default:
      return;
  }
}

void TTransferLibrary::Open(bool atTarget, const std::string& params) {
  // Any earlier session is closed first, so at most one is open.
  Close();
  engine_.LogInfo("Session opening");
  int32_t handle = 0;
  const int32_t result = open_(atTarget ? 1 : 0, params.c_str(), &handle);
  // The handle is kept even when the result reports failure; opened_ follows the handle, so a
  // nonzero handle from a failed open is still closed later.
  handle_ = handle;
  opened_ = handle != 0;
  Check(result);
}

void TTransferLibrary::SendPackage(const std::string& name, TStream& stream) {
  // Rewinds the stream so the whole package is sent, whatever was read or written before.
  stream.SetPosition(0);
  TStreamBridge bridge(stream);
  Check(send_(handle_, name.c_str(), bridge.get()));
}

int32_t TTransferLibrary::ReceivePackageNames(const std::string& prefix) {
  int32_t count = 0;
  Check(names_(handle_, prefix.c_str(), &count));
  return count;
}

std::string TTransferLibrary::ReceivedPackageName(int32_t index) {
  char buf[256] = {};
  // Passing 255 as the capacity of the 256-byte buffer keeps its last byte zero.
  Check(name_at_(handle_, index, buf, 255));
  buf[255] = '\0';
  return buf;
}

void TTransferLibrary::ReceivePackage(const std::string& name, TStream& stream) {
  TStreamBridge bridge(stream);
  Check(receive_(handle_, name.c_str(), bridge.get()));
}

void TTransferLibrary::DeletePackage(const std::string& name) {
  Check(delete_(handle_, name.c_str()));
}

void TTransferLibrary::Close() {
  if (!opened_) return;
  // opened_ is cleared before the call, so a close that raises is not tried again.
  opened_ = false;
  try {
    Check(close_(handle_));
  } catch (const std::exception& e) {
    engine_.LogError(e.what());
  }
  handle_ = 0;
}

}  // namespace tandor
