/*
 * Checks exact decimal text, number conversion under a non-C numeric locale, and date-time
 * encoding, decoding and parsing down to ten-thousandths of a second.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "DateTime.h"
#include "Variant.h"

namespace tandor {
namespace {

TEST(Variant, DecimalTextIsExact) {
  EXPECT_EQ(Decimal({12345, -2}).ToString(), "123.45");
  EXPECT_EQ(Decimal({-5, -3}).ToString(), "-0.005");
  // The smallest int64 at scale -4 must print without overflowing when it is negated.
  EXPECT_EQ(Decimal({INT64_MIN, -4}).ToString(), "-922337203685477.5808");
  EXPECT_EQ(Decimal::Parse("-0.005", -3), Decimal({-5, -3}));
  // Parse pads to the requested scale: 12.3 at scale -4 is stored as 123000.
  EXPECT_EQ(Decimal::Parse("12.3", -4), Decimal({123000, -4}));
  EXPECT_THROW(Decimal::Parse("1x", -2), std::invalid_argument);
}

TEST(Variant, NumberTextIgnoresLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // may not exist; then C stays
  EXPECT_EQ(Variant(1.5).AsString(), "1.5");
  EXPECT_EQ(Variant("2.25").AsDouble(), 2.25);
  // The old locale is restored before the remaining checks so later tests see the one they started
  // with.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_THROW(Variant("abc").AsInt64(), std::invalid_argument);
  // 2^40 fits in int64, but AsInteger must refuse it as out of range.
  EXPECT_THROW(Variant(int64_t{1} << 40).AsInteger(), std::out_of_range);
}

TEST(DateTime, RoundTripsToTenThousandthsOfASecond) {
  DateParts p{2024, 2, 29, 23, 59, 58, 1234};
  const TDateTime d = EncodeDateTime(p);
  const DateParts q = DecodeDateTime(d);
  EXPECT_EQ(std::tie(q.Year, q.Month, q.Day, q.Hour, q.Minute, q.Second, q.Fraction),
            std::tie(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Fraction));
  EXPECT_EQ(DateTimeToIsoText(d), "2024-02-29 23:59:58.1234");
  // Day zero is 1899-12-30, so 1900-01-01, two days later, encodes as 2.
  EXPECT_DOUBLE_EQ(EncodeDateTime({1899, 12, 30}).Value, 0);
  EXPECT_DOUBLE_EQ(EncodeDateTime({1900, 1, 1}).Value, 2);
  int32_t date;
  uint32_t time;
  ToIscTimestamp(d, date, time);
  EXPECT_EQ(FromIscTimestamp(date, time).Value, d.Value);
  EXPECT_EQ(date, 60369);  // 2024-02-29 counted from 1858-11-17
}

TEST(DateTime, ParsesBothDateOrders) {
  TDateTime d;
  ASSERT_TRUE(TryParseDateTime("2021-03-04 05:06:07.891", d));
  // A three-digit fraction is widened to four digits on output: .891 prints as .8910.
  EXPECT_EQ(DateTimeToIsoText(d), "2021-03-04 05:06:07.8910");
  // Day.month.year order is accepted too; missing seconds become zero.
  ASSERT_TRUE(TryParseDateTime("04.03.2021 05:06", d));
  EXPECT_EQ(DateTimeToIsoText(d), "2021-03-04 05:06:00.0000");
  for (const char* bad :
       {"", "2021-02-30", "2021-13-01", "x", "2021-01-01 25:00", "2021-01-01 10:00:00."})
    EXPECT_FALSE(TryParseDateTime(bad, d)) << bad;
}

}  // namespace
}  // namespace tandor
