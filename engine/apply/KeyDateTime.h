#pragma once
// Reads the text of a logged key value as a date, time or date-time. Key
// texts come from the capture triggers (the server's own text of the value),
// so dates may be "yyyy-mm-dd", "dd.mm.yyyy", "mm/dd/yyyy" or "d-MON-yyyy"
// and times "hh:nn:ss.ffff". Fractions of a second are kept: a time-stamp
// key that lost them would no longer find its row.
#include <string>

#include "Variant.h"

namespace tandor {

// Parts that cannot be read are left 0; a text starting with a time (a ":"
// before any date separator) gives a time only.
TDateTime ParseKeyDateTime(const std::string& text);

}  // namespace tandor
