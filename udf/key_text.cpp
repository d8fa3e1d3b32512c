// Key text of floating-point key columns. The server's own text of a double
// has 16 significant digits, which maps distinct keys such as 0.1+0.2 and
// 0.3 to one text; the shortest form that reads back as the same double
// keeps every key apart.
#include "entry_guard.h"
#include "result_memory.h"
#include "tandor_udf.h"
#include "value_format.h"

using namespace tandor::udf;

char* Double_To_Key(const double* value) {
  if (!value) return nullptr;  // declared NULL: a NULL key part stays NULL
  return Guarded<char*>("Double_To_Key", nullptr,
                        [&] { return NewResultString(FormatKeyDouble(*value)); });
}
