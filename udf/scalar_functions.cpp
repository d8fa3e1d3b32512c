// Entry points without BLOB arguments: the UTC clock, strings and bits.
#include <time.h>

#include <cstring>
#include <string_view>

#include "entry_guard.h"
#include "result_memory.h"
#include "string_limits.h"
#include "tandor_udf.h"
#include "value_format.h"

using namespace tandor::udf;

namespace {

// ISC_DATE counts days from 17 November 1858, 40587 days before 1970-01-01.
constexpr ISC_DATE kUnixEpochDate = 40587;

// A NULL integer argument counts as 0, so Bit_Not of NULL is -1 and String_Copy with no length
// gives an empty string.
ISC_LONG Arg(const ISC_LONG* p) { return p ? *p : 0; }

ISC_TIMESTAMP CurrentUtc() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Floor division keeps a time before 1970 in the right day, e.g. tv_sec -1 gives day -1 and
  // second 86399.
  const long long days = now.tv_sec / 86400 - (now.tv_sec % 86400 < 0 ? 1 : 0);
  const long long secondOfDay = now.tv_sec - days * 86400;
  ISC_TIMESTAMP ts;
  ts.timestamp_date = static_cast<ISC_DATE>(days + kUnixEpochDate);
  // Seconds become 1/10000 s units and nanoseconds add their tenths of a millisecond, e.g. 12 s
  // and 250,000,000 ns give 122500.
  ts.timestamp_time = static_cast<ISC_TIME>(secondOfDay * 10000 + now.tv_nsec / 100000);
  return ts;
}

std::string_view Text(const char* p) { return p ? std::string_view(p) : std::string_view(); }

}  // namespace

ISC_TIMESTAMP* NowUTC() {
  return Guarded<ISC_TIMESTAMP*>("NowUTC", nullptr,
                                 [] { return NewResultTimeStamp(CurrentUtc()); });
}

// NULL text has length 0.
ISC_LONG String_Length(const char* text) {
  return static_cast<ISC_LONG>(std::strlen(text ? text : ""));
}

char* String_Copy(const char* text, const ISC_LONG* start, const ISC_LONG* length) {
  return Guarded<char*>("String_Copy", nullptr, [&] {
    const std::string_view s = Text(text);
    // Positions before the first count as the first one.
    const std::size_t from = Arg(start) > 1 ? static_cast<std::size_t>(Arg(start)) - 1 : 0;
    const ISC_LONG count = Arg(length);
    if (from >= s.size() || count <= 0) return NewResultString({});
    // substr stops at the end, so a count past the end takes only the rest, e.g. "abcdef", start
    // 5, length 10 gives "ef".
    return NewResultString(s.substr(from, static_cast<std::size_t>(count)));
  });
}

ISC_LONG Bit_And(const ISC_LONG* a, const ISC_LONG* b) { return Arg(a) & Arg(b); }
ISC_LONG Bit_Or(const ISC_LONG* a, const ISC_LONG* b) { return Arg(a) | Arg(b); }
ISC_LONG Bit_Xor(const ISC_LONG* a, const ISC_LONG* b) { return Arg(a) ^ Arg(b); }
ISC_LONG Bit_Not(const ISC_LONG* a) { return ~Arg(a); }
