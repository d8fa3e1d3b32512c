#include "entry_guard.h"

#include <syslog.h>

namespace tandor::udf {

void ReportFailure(const char* entryPoint, const char* what) noexcept {
  // The server process owns openlog(); only a message is added here.
  syslog(LOG_ERR, "tandor external function %s failed: %s", entryPoint, what);
}

}  // namespace tandor::udf
