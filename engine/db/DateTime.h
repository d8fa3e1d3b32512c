#pragma once
// Conversions between TDateTime (days since 30 December 1899) and the
// calendar, Firebird's date/time encodings and text.
#include <cstdint>
#include <string>

#include "Variant.h"

namespace tandor {

struct DateParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0;
  int Fraction = 0;  // 1/10000 s
};

TDateTime EncodeDateTime(const DateParts& p);
DateParts DecodeDateTime(TDateTime d);

// Firebird: ISC_DATE counts days from 17 November 1858, ISC_TIME 1/10000 s.
TDateTime FromIscTimestamp(int32_t date, uint32_t time);
void ToIscTimestamp(TDateTime d, int32_t& date, uint32_t& time);

// "yyyy-mm-dd hh:nn:ss.zzzz" (four fraction digits), the form Firebird reads.
std::string DateTimeToIsoText(TDateTime d);
// Reads "yyyy-mm-dd[ hh:nn[:ss[.f...]]]" and "dd.mm.yyyy[ hh:nn[:ss[.f...]]]";
// false when the text is not such a value.
bool TryParseDateTime(const std::string& text, TDateTime& out);

TDateTime NowLocal();
TDateTime NowUtc();

}  // namespace tandor
