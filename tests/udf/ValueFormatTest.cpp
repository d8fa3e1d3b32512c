/*
 * Tests the typed value records of value_format.h without a database. Each Encode function
 * produces a fixed byte layout, and the matching Decode function returns the value, or an empty
 * optional when the bytes are not a well-formed record of its own tag.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "value_format.h"

namespace tandor::udf {
namespace {

// Turns small integers into bytes, so expected layouts can be written as lists.
std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// Copies a fixed-size encoder result into a vector, the form the decoders and Bytes work with.
template <std::size_t N>
std::vector<std::byte> Vec(const std::array<std::byte, N>& a) {
  return {a.begin(), a.end()};
}

// The stored layout is read back by databases written with earlier builds:
// these bytes must never change.
TEST(ValueFormat, StoredLayoutIsFixed) {
  EXPECT_EQ(Vec(EncodeInteger(0x01020304)), Bytes({0, 'I', 4, 3, 2, 1}));
  // The bytes of -2 show the value is stored in two's complement, least significant byte first.
  EXPECT_EQ(Vec(EncodeInteger(-2)), Bytes({0, 'I', 0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Vec(EncodeDouble(1.0)), Bytes({0, 'D', 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  // The timestamp record stores the date and then the time of day, each as four bytes, least
  // significant first.
  EXPECT_EQ(Vec(EncodeTimeStamp({0x0000EA60, 0x01020304})),
            Bytes({0, 'T', 0x60, 0xEA, 0, 0, 4, 3, 2, 1}));
}

TEST(ValueFormat, IntegersRoundTrip) {
  for (std::int32_t v : {0, 1, -1, 42, std::numeric_limits<std::int32_t>::min(),
                         std::numeric_limits<std::int32_t>::max()})
    EXPECT_EQ(DecodeInteger(Vec(EncodeInteger(v))), v);
}

TEST(ValueFormat, DoublesRoundTripBitForBit) {
  const double values[] = {0.0,
                           -0.0,
                           0.1,
                           -1e-310,  // subnormal
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::lowest(),
                           std::numeric_limits<double>::infinity(),
                           std::bit_cast<double>(0x7FF8000000000123ull)};  // NaN payload
  for (double v : values) {
    const auto back = DecodeDouble(Vec(EncodeDouble(v)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(v));
  }
}

TEST(ValueFormat, TimeStampsRoundTrip) {
  // Covers day zero, a negative date, and the last time unit of a day.
  for (ISC_TIMESTAMP ts : {ISC_TIMESTAMP{0, 0}, ISC_TIMESTAMP{-678575, 1},
                           ISC_TIMESTAMP{2973483, kTimeUnitsPerDay - 1}}) {
    const auto back = DecodeTimeStamp(Vec(EncodeTimeStamp(ts)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->timestamp_date, ts.timestamp_date);
    EXPECT_EQ(back->timestamp_time, ts.timestamp_time);
  }
}

TEST(ValueFormat, ForeignContentsHaveNoValue) {
  // Empty input, plain text, a wrong length, a wrong lead byte, a tag whose length does not match,
  // and a timestamp record one byte too long must decode to nothing in every decoder.
  const std::vector<std::vector<std::byte>> foreign = {
      {},
      Bytes({'4', '2'}),
      Bytes({0, 'I', 1, 2, 3}),        // truncated
      Bytes({0, 'I', 1, 2, 3, 4, 5}),  // too long
      Bytes({1, 'I', 1, 2, 3, 4}),     // wrong lead byte
      Bytes({0, 'D', 1, 2, 3, 4}),     // integer length, double tag
      Bytes({0, 'T', 0, 0, 0, 0, 0, 0, 0, 0, 0}),
  };
  for (const auto& f : foreign) {
    EXPECT_FALSE(DecodeInteger(f).has_value());
    EXPECT_FALSE(DecodeDouble(f).has_value());
    EXPECT_FALSE(DecodeTimeStamp(f).has_value());
  }
  // Each decoder takes only its own tag.
  EXPECT_FALSE(DecodeDouble(Vec(EncodeTimeStamp({1, 2}))).has_value());
  EXPECT_FALSE(DecodeTimeStamp(Vec(EncodeDouble(1.5))).has_value());
}

TEST(ValueFormat, TimeOfDayBeyondOneDayIsRejected) {
  // The time of day must lie below kTimeUnitsPerDay; the encoder still writes the out-of-range
  // value, so the check happens in the decoder.
  auto record = Vec(EncodeTimeStamp({1, kTimeUnitsPerDay - 1}));
  EXPECT_TRUE(DecodeTimeStamp(record).has_value());
  record = Vec(EncodeTimeStamp({1, kTimeUnitsPerDay}));
  EXPECT_FALSE(DecodeTimeStamp(record).has_value());
}

}  // namespace
}  // namespace tandor::udf
