// The functions of tandor.so called by a real Firebird, embedded and through
// the private server: every *_To_Blob / Blob_To_* pair stored into a table
// and read back in a later transaction (as the capture triggers store
// values and the field procedure reads them), and the other functions.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <climits>

#include "UdfDatabase.h"

namespace tandor::udf_test {
namespace {

// Builds a byte string from small integers, so expected stored layouts such as 0, 'I', 4, 3, 2, 1
// can be written as numbers.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

class UdfRoundTrip : public UdfDatabase {
 protected:
  // Creates the VALS table, whose binary DATA column receives every converted value.
  void SetUp() override {
    UdfDatabase::SetUp();
    db_->Execute(
        "CREATE TABLE VALS (ID INTEGER NOT NULL PRIMARY KEY, DATA BLOB SUB_TYPE 0 SEGMENT SIZE "
        "80)");
  }

  // Stores each value with "INSERT ... VALUES (id, <toBlob>(CAST(? AS type)))"
  // and returns, in id order, the rows of "SELECT <fromBlob>(DATA), DATA".
  std::vector<Row> StoreAndRead(const std::string& toBlob, const std::string& sqlType,
                                const std::vector<Value>& values, const std::string& readExpr) {
    // The index doubles as the ID, so ORDER BY ID in the read returns the rows in the order of the
    // values.
    for (std::size_t i = 0; i < values.size(); ++i)
      db_->Execute(
          "INSERT INTO VALS (ID, DATA) VALUES (?, " + F(toBlob) + "(CAST(? AS " + sqlType + ")))",
          {static_cast<std::int64_t>(i), values[i]});
    return db_->Query("SELECT " + readExpr + ", DATA FROM VALS ORDER BY ID");
  }
};

TEST_P(UdfRoundTrip, DeclaresAllFunctions) {
  const auto rows = db_->Query(
      "SELECT TRIM(RDB$FUNCTION_NAME), TRIM(RDB$ENTRYPOINT) FROM RDB$FUNCTIONS "
      "WHERE TRIM(RDB$MODULE_NAME)='tandor' ORDER BY RDB$FUNCTION_NAME");
  // The total must match the declared set, and the loop then names any function of
  // ExternalFunctions whose REPL$ name or entry point is missing.
  ASSERT_EQ(rows.size(), 21u);
  for (const TExternalFunction& f : ExternalFunctions()) {
    const std::string name = ExternalFunctionName("REPL$", f.EntryPoint);
    const bool found = std::any_of(rows.begin(), rows.end(), [&](const Row& r) {
      return r[0] == Value(name) && r[1] == Value(std::string(f.EntryPoint));
    });
    EXPECT_TRUE(found) << name;
  }
}

TEST_P(UdfRoundTrip, Integers) {
  const std::vector<Value> values = {std::int64_t{0},       std::int64_t{1},
                                     std::int64_t{-1},      std::int64_t{INT_MIN},
                                     std::int64_t{INT_MAX}, std::int64_t{0x01020304}};
  const auto rows =
      StoreAndRead("Integer_To_Blob", "INTEGER", values, F("Blob_To_Integer") + "(DATA)");
  ASSERT_EQ(rows.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(rows[i][0], values[i]);
  // rows[5] holds 0x01020304: a zero lead byte, the tag 'I', then the four value bytes, least
  // significant first.
  EXPECT_EQ(rows[5][1], Value(Blob{Bytes({0, 'I', 4, 3, 2, 1})})) << "stored layout";
}

// Comparing bit patterns tells -0.0 from 0.0 and keeps a subnormal such as -1e-310 exact, which a
// numeric comparison would not check.
TEST_P(UdfRoundTrip, DoublesBitForBit) {
  const std::vector<double> doubles = {0.0,     -0.0,     1.0 / 3.0, 0.1,        -1e-310,
                                       DBL_MAX, -DBL_MAX, DBL_MIN,   123456.789, 1.0};
  std::vector<Value> values(doubles.begin(), doubles.end());
  const auto rows =
      StoreAndRead("Double_To_Blob", "DOUBLE PRECISION", values, F("Blob_To_Double") + "(DATA)");
  ASSERT_EQ(rows.size(), values.size());
  for (std::size_t i = 0; i < doubles.size(); ++i) {
    ASSERT_TRUE(std::holds_alternative<double>(rows[i][0])) << i;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<double>(rows[i][0])),
              std::bit_cast<std::uint64_t>(doubles[i]))
        << doubles[i];
  }
  // The last value is 1.0: a zero lead byte, the tag 'D', then its IEEE 754 bits
  // 0x3FF0000000000000, least significant byte first.
  EXPECT_EQ(rows.back()[1], Value(Blob{Bytes({0, 'D', 0, 0, 0, 0, 0, 0, 0xF0, 0x3F})}));
}

// Key texts must read back as the very double: 16 digits (the server's own
// cast) would make 0.1+0.2 and 0.3 one key.
TEST_P(UdfRoundTrip, DoubleKeyTextsReadBackExactly) {
  // 0.1 + 0.2 and 0.3 differ only in their last bit, 4.9e-324 is the smallest subnormal, and the
  // large integer-valued entries check that no digits are rounded away.
  const std::vector<double> doubles = {
      0.1 + 0.2, 0.3,      -2.5e-300, -0.0,    4.9e-324,
      DBL_MIN,   -DBL_MAX, 1e22,      1.0 / 3, 123456789012345680.0};
  for (const double d : doubles) {
    const Value v = Eval(F("Double_To_Key") + "(CAST(? AS DOUBLE PRECISION))", {d});
    ASSERT_TRUE(std::holds_alternative<std::string>(v)) << d;
    const std::string& text = std::get<std::string>(v);
    double back = 1;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(d)) << text;
  }
  // A FLOAT argument is accepted, and the exactly representable 0.5 comes back as the text 0.5.
  EXPECT_EQ(std::get<std::string>(Eval(F("Double_To_Key") + "(CAST(0.5 AS FLOAT))")), "0.5");
  EXPECT_TRUE(
      std::holds_alternative<Null>(Eval(F("Double_To_Key") + "(CAST(NULL AS DOUBLE PRECISION))")));
}

// Time units are ten-thousandths of a second, so 863999999 is the last unit of a day and 1 is the
// first unit after midnight.
TEST_P(UdfRoundTrip, TimeStampsToATenThousandthOfASecond) {
  const std::vector<Stamp> stamps = {
      {-678575, 0},          // 0001-01-01 00:00:00
      {2973483, 863999999},  // 9999-12-31 23:59:59.9999
      {60369, 452967891},    // 2024-02-29 12:34:56.7891
      {0, 1},                // 1858-11-17 00:00:00.0001
  };
  std::vector<Value> values(stamps.begin(), stamps.end());
  const auto rows =
      StoreAndRead("TimeStamp_To_Blob", "TIMESTAMP", values, F("Blob_To_TimeStamp") + "(DATA)");
  ASSERT_EQ(rows.size(), values.size());
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    EXPECT_EQ(rows[i][0], Value(stamps[i])) << i;
  }
  // rows[2] is the 2024 stamp: zero, 'T', then the date 60369 as D1 EB 00 00 and the time
  // 452967891 as D3 BD FF 1A, both least significant byte first.
  EXPECT_EQ(rows[2][1], Value(Blob{Bytes({0, 'T', 0xD1, 0xEB, 0, 0, 0xD3, 0xBD, 0xFF, 0x1A})}));
}

// A DATE argument becomes a timestamp with time zero, so it compares equal to midnight of that
// day.
TEST_P(UdfRoundTrip, DatesAreStoredAsMidnight) {
  db_->Execute("INSERT INTO VALS (ID, DATA) VALUES (1, " + F("TimeStamp_To_Blob") +
               "(CAST('2020-01-02' AS DATE)))");
  const Row row = db_->QueryRow("SELECT IIF(" + F("Blob_To_TimeStamp") +
                                "(DATA) = TIMESTAMP '2020-01-02 00:00:00', 1, 0) FROM VALS");
  EXPECT_EQ(row[0], Value(std::int64_t{1}));
}

TEST_P(UdfRoundTrip, StringsByteForByteAsTheFieldProcedureReadsThem) {
  std::string allBytes;
  // Starts at 1 because a zero byte ends the text Blob_To_String returns, so that byte could not
  // round-trip.
  for (int c = 1; c < 256; ++c) allBytes.push_back(static_cast<char>(c));
  const std::vector<Value> values = {std::string(),
                                     std::string("a"),
                                     std::string("it's \"quoted\""),
                                     std::string("trailing  "),
                                     std::string("\xC3\xA4\xE2\x82\xAC"),
                                     allBytes,
                                     std::string(kVarcharMax, 'x')};
  // Reads back through String_Copy from position 1 with the maximum length, the way the field
  // procedure reads them, so trailing blanks and a full kVarcharMax text must survive.
  const std::string read =
      fmt::format("{}({}(DATA),1,{})", F("String_Copy"), F("Blob_To_String"), kVarcharMax);
  const auto rows =
      StoreAndRead("String_To_Blob", fmt::format("VARCHAR({})", kVarcharMax), values, read);
  ASSERT_EQ(rows.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(rows[i][0], values[i]) << i;
    // The second column checks that the BLOB holds the raw string bytes, with no lead byte or tag,
    // unlike the typed values.
    EXPECT_EQ(rows[i][1], Value(Blob{std::get<std::string>(values[i])})) << "stored as its bytes";
  }
}

// Cmp_Blobs returns 1 for equal contents and 0 otherwise; two NULLs count as equal, while a NULL
// and an empty BLOB differ.
TEST_P(UdfRoundTrip, CompareBlobs) {
  const std::string big(100000, 'b');
  struct Case {
    Value a, b;
    std::int64_t same;
  };
  // The last case keeps the 100000-byte length and changes only the final byte, so an equal length
  // and a long shared prefix alone must not count as equal.
  const Case cases[] = {
      {Blob{"abc"}, Blob{"abc"}, 1},
      {Blob{"abc"}, Blob{"abd"}, 0},
      {Blob{"abc"}, Blob{"abcd"}, 0},
      {Blob{""}, Blob{""}, 1},
      {Null{}, Null{}, 1},
      {Null{}, Blob{""}, 0},
      {Blob{"x"}, Null{}, 0},
      {Blob{big}, Blob{big}, 1},
      {Blob{big}, Blob{big.substr(1) + "c"}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Eval(F("Cmp_Blobs") + "(CAST(? AS BLOB), CAST(? AS BLOB))", {c.a, c.b}),
              Value(c.same));
}

// Each 70000-byte input is longer than 65535 bytes; a NULL side adds nothing, and only two NULLs
// give NULL.
TEST_P(UdfRoundTrip, ConcatenateBlobs) {
  const std::string big(70000, 'c');
  const std::string expr = F("Concat_Blobs") + "(CAST(? AS BLOB), CAST(? AS BLOB))";
  EXPECT_EQ(Eval(expr, {Blob{"abc"}, Blob{"def"}}), Value(Blob{"abcdef"}));
  EXPECT_EQ(Eval(expr, {Blob{big}, Blob{big + "!"}}), Value(Blob{big + big + "!"}));
  EXPECT_EQ(Eval(expr, {Null{}, Blob{"only"}}), Value(Blob{"only"}));
  EXPECT_EQ(Eval(expr, {Blob{""}, Blob{""}}), Value(Blob{""}));
  EXPECT_EQ(Eval(expr, {Null{}, Null{}}), Value(Null{}));
}

TEST_P(UdfRoundTrip, BlobLength) {
  const std::string expr = F("Blob_Length") + "(CAST(? AS BLOB))";
  EXPECT_EQ(Eval(expr, {Blob{""}}), Value(std::int64_t{0}));
  EXPECT_EQ(Eval(expr, {Blob{"12345"}}), Value(std::int64_t{5}));
  EXPECT_EQ(Eval(expr, {Blob{std::string(100000, 'l')}}), Value(std::int64_t{100000}));
  EXPECT_EQ(Eval(expr, {Null{}}), Value(std::int64_t{0}));
  // The Integer_To_Blob output is 6 bytes: the zero lead byte, the tag and four value bytes.
  EXPECT_EQ(Eval(F("Blob_Length") + "(" + F("Integer_To_Blob") + "(7))"), Value(std::int64_t{6}));
}

// Lines end at CRLF or at a bare LF, and a final line break opens no empty fourth line. Lines are
// numbered from 1, and 0 or a number past the end gives an empty string.
TEST_P(UdfRoundTrip, MemoLines) {
  const std::string count = F("Memo_Line_Count") + "(CAST(? AS BLOB SUB_TYPE TEXT))";
  const std::string line = F("Memo_Get_Line") + "(CAST(? AS BLOB SUB_TYPE TEXT), ?)";
  const Blob memo{"first\r\nsecond\nthird\r\n"};
  EXPECT_EQ(Eval(count, {memo}), Value(std::int64_t{3}));
  EXPECT_EQ(Eval(count, {Blob{""}}), Value(std::int64_t{0}));
  EXPECT_EQ(Eval(count, {Null{}}), Value(std::int64_t{0}));
  EXPECT_EQ(Eval(line, {memo, std::int64_t{1}}), Value(std::string("first")));
  EXPECT_EQ(Eval(line, {memo, std::int64_t{2}}), Value(std::string("second")));
  EXPECT_EQ(Eval(line, {memo, std::int64_t{3}}), Value(std::string("third")));
  EXPECT_EQ(Eval(line, {memo, std::int64_t{4}}), Value(std::string()));
  EXPECT_EQ(Eval(line, {memo, std::int64_t{0}}), Value(std::string()));
}

// String_Copy takes a 1-based start and a length, cut at the end of the text, so 'abcdef' from 5
// for 10 gives 'ef'. With 12 as 1100 and 10 as 1010, AND gives 1000 = 8, OR gives 1110 = 14, and
// XOR gives 0110 = 6.
TEST_P(UdfRoundTrip, StringsAndBits) {
  EXPECT_EQ(Eval(F("String_Length") + "('abc')"), Value(std::int64_t{3}));
  EXPECT_EQ(Eval(F("String_Length") + "('')"), Value(std::int64_t{0}));
  EXPECT_EQ(Eval(F("String_Copy") + "('abcdef', 2, 3)"), Value(std::string("bcd")));
  EXPECT_EQ(Eval(F("String_Copy") + "('abcdef', 5, 10)"), Value(std::string("ef")));
  EXPECT_EQ(Eval(F("Bit_And") + "(12, 10)"), Value(std::int64_t{8}));
  EXPECT_EQ(Eval(F("Bit_Or") + "(12, 10)"), Value(std::int64_t{14}));
  EXPECT_EQ(Eval(F("Bit_Xor") + "(12, 10)"), Value(std::int64_t{6}));
  EXPECT_EQ(Eval(F("Bit_Not") + "(0)"), Value(std::int64_t{-1}));
  EXPECT_EQ(Eval(F("Bit_And") + "(-1, -2147483648)"), Value(std::int64_t{INT_MIN}));
  // The log procedures clear target bits this way.
  EXPECT_EQ(Eval(F("Bit_And") + "(7, " + F("Bit_Not") + "(2))"), Value(std::int64_t{5}));
}

TEST_P(UdfRoundTrip, NowUtcFollowsTheSystemClock) {
  using namespace std::chrono;
  const auto before = system_clock::now();
  const Value v = Eval(F("NowUTC") + "()");
  const auto after = system_clock::now();
  ASSERT_TRUE(std::holds_alternative<Stamp>(v));
  const auto& ts = std::get<Stamp>(v);
  // Shifts the day count by 40587 onto the system clock's epoch, and scales the time units by 100
  // to get microseconds.
  const auto stamp =
      sys_days{days{ts.date - 40587}} + microseconds{static_cast<long long>(ts.time) * 100};
  // One millisecond of slack on either side allows for rounding between the server's reading and
  // the two local ones.
  EXPECT_GE(stamp, time_point_cast<microseconds>(before) - milliseconds{1});
  EXPECT_LE(stamp, after + milliseconds{1});
}

INSTANTIATE_TEST_SUITE_P(Backends, UdfRoundTrip, ::testing::ValuesIn(test::AllBackends()));

}  // namespace
}  // namespace tandor::udf_test
