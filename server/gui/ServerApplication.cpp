/*
 * Wraps QApplication::notify so that an exception thrown during event delivery is caught. The
 * exception is passed to one process-wide handler, or, when no handler is set, written to standard
 * error using ExceptionText.
 */
#include "ServerApplication.h"

#include <fmt/format.h>

#include <iostream>

namespace tandor::gui {

namespace {
TServerApplication::THandler handler;  // main thread only
}

TServerApplication::TServerApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

// The handler is cleared together with the application object, so it is not kept past the object's
// lifetime.
TServerApplication::~TServerApplication() { handler = nullptr; }

void TServerApplication::SetExceptionHandler(THandler Handler) { handler = std::move(Handler); }

std::string ExceptionText(const QObject* Receiver, const std::string& Message) {
  std::string sender = "=nil";
  if (Receiver)
    sender = Receiver->objectName().isEmpty()
                 ? std::string(" is ") + Receiver->metaObject()->className()
                 : "='" + Receiver->objectName().toStdString() + "'";
  return fmt::format("TTandorServerForm.OnException(Sender{}; E.Message:'{}')", sender, Message);
}

bool TServerApplication::notify(QObject* Receiver, QEvent* Event) {
  std::string message;
  try {
    return QApplication::notify(Receiver, Event);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown exception";
  }
  // A non-standard exception still reaches the handler, with the text "unknown exception".
  try {
    if (handler)
      handler(Receiver, message);
    else
      std::cerr << ExceptionText(Receiver, message) << "\n";
  } catch (...) {
    // The handler's own failure must not end the program either.
  }
  // Returning false reports the event as not handled, and the event loop carries on.
  return false;
}

}  // namespace tandor::gui
