#pragma once
// The server's application object: an exception that escapes an event
// handler or slot is handed to the program's error handler (the window
// writes it to the database log) instead of ending the event loop.
#include <QApplication>
#include <functional>
#include <string>

namespace tandor::gui {

class TServerApplication : public QApplication {
 public:
  // Receiver: the object whose event was being delivered (may be null).
  using THandler = std::function<void(QObject* Receiver, const std::string& Message)>;

  TServerApplication(int& Argc, char** Argv);
  ~TServerApplication() override;

  // Without a handler the text goes to standard error.
  static void SetExceptionHandler(THandler Handler);

  bool notify(QObject* Receiver, QEvent* Event) override;
};

// "TTandorServerForm.OnException(Sender%s; E.Message:'%s')" for Receiver:
// "=nil", "='" + name + "'" or " is " + class name.
std::string ExceptionText(const QObject* Receiver, const std::string& Message);

}  // namespace tandor::gui
