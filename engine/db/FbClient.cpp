#include "FbClient.h"

#include <ibase.h>
#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstring>

#include "text/Trim.h"

namespace tandor {

bool EIBError::HasCode(int64_t code) const {
  return std::find(codes_.begin(), codes_.end(), code) != codes_.end();
}

namespace fb {

namespace {

// The client converts file names between UTF-8 and the character set of the
// process's LC_CTYPE, which is plain ASCII until a program sets its locale:
// every non-ASCII path would be "Invalid connection string". Paths are
// UTF-8 bytes on this system, so character handling follows the
// environment when that is UTF-8, else C.UTF-8. Number formatting
// (LC_NUMERIC) is left alone.
void UseUtf8Ctype() {
  auto utf8 = [] {
    const char* codeset = nl_langinfo(CODESET);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  };
  if (utf8()) return;
  if (std::setlocale(LC_CTYPE, "") && utf8()) return;
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "C");
}

}  // namespace

Firebird::IMaster* Master() {
  static Firebird::IMaster* master = [] {
    UseUtf8Ctype();
    return Firebird::fb_get_master_interface();
  }();
  return master;
}

Firebird::IUtil* Util() { return Master()->getUtilInterface(); }

Status::Status() : status_(Master()->getStatus()), wrapper_(status_) {}

Status::~Status() { status_->dispose(); }

bool Status::Failed() const { return (status_->getState() & Firebird::IStatus::STATE_ERRORS) != 0; }

void Status::Check(const std::string& context) {
  if (Failed()) {
    EIBError e = ToError(context);
    wrapper_.init();
    throw e;
  }
}

EIBError Status::ToError(const std::string& context) const {
  return ErrorFromVector(status_->getErrors(), context);
}

EIBError ErrorFromVector(const intptr_t* vector, const std::string& context) {
  std::vector<int64_t> codes;
  const intptr_t* p = vector;
  while (p && *p != isc_arg_end) {
    const intptr_t kind = *p++;
    switch (kind) {
      case isc_arg_gds:
        codes.push_back(*p++);
        break;
      case isc_arg_cstring:
        p += 2;
        break;
      default:  // string, number, interpreted, sql state, warning...
        ++p;
        break;
    }
  }
  char buf[2048];
  std::string message;
  {
    // formatStatus needs an IStatus; rebuild one from the vector.
    Firebird::IStatus* st = Master()->getStatus();
    st->setErrors(vector);
    const unsigned n = Util()->formatStatus(buf, sizeof buf - 1, st);
    st->dispose();
    message.assign(buf, std::min<size_t>(n, sizeof buf - 1));
  }
  message = text::TrimRight(message, "\r\n");
  char state[FB_SQLSTATE_SIZE] = {0};
  fb_sqlstate(state, reinterpret_cast<const ISC_STATUS*>(vector));
  const int sqlCode = static_cast<int>(isc_sqlcode(reinterpret_cast<const ISC_STATUS*>(vector)));
  if (!context.empty()) message = context + ": " + message;
  return EIBError(std::move(message), std::move(codes), sqlCode, state);
}

}  // namespace fb
}  // namespace tandor
