// The entry points of tandor.so called in-process: functions without BLOBs,
// and every function with BLOBs held in memory, including the arguments and
// BLOB contents the engine should never hand over.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "MemoryBlob.h"
#include "UdfLibrary.h"

namespace tandor::udf_test {
namespace {

const UdfLibrary& Lib() { return UdfLibrary::Get(); }

// Results of free_it functions, released as the engine releases them.
struct FreeDeleter {
  // free_it results are released with std::free, matching how the engine frees them.
  void operator()(void* p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;
using TimeStampPtr = std::unique_ptr<ISC_TIMESTAMP, FreeDeleter>;

// A null result prints as "<NULL>", so it differs from an empty string in the expectations.
std::string Str(const CString& s) { return s ? std::string(s.get()) : std::string("<NULL>"); }

// A BLOB callback whose handle is missing: how the engine passes SQL NULL.
struct NullBlob {
  // Value-initialization leaves the blob handle null.
  blobcallback cb{};
  BLOBCALLBACK get() { return &cb; }
};

TEST(UdfLibrary, ExportsTheEntryPointsAndNothingOfItsOwnInside) {
  ASSERT_NO_THROW(Lib());
  // Internal C++ symbols of the library must not be visible; only the entry points are exported.
  EXPECT_FALSE(UdfLibrary::Exports("_ZN6tandor3udf13EncodeIntegerEi"));
  EXPECT_FALSE(UdfLibrary::Exports("_ZN6tandor3udf13ReportFailureEPKcS2_"));
}

struct BitCase {
  ISC_LONG a, b, andR, orR, xorR, notA;
};

TEST(BitFunctions, OperateOnAll32Bits) {
  const BitCase cases[] = {
      {0, 0, 0, 0, 0, -1},
      {0x0F0F, 0x00FF, 0x000F, 0x0FFF, 0x0FF0, ~0x0F0F},
      {INT_MIN, -1, INT_MIN, -1, INT_MAX, INT_MAX},
      {0x40000000, INT_MIN, 0, static_cast<ISC_LONG>(0xC0000000u),
       static_cast<ISC_LONG>(0xC0000000u), static_cast<ISC_LONG>(0xBFFFFFFFu)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
    EXPECT_EQ(Lib().Bit_And(&c.a, &c.b), c.andR);
    EXPECT_EQ(Lib().Bit_Or(&c.a, &c.b), c.orR);
    EXPECT_EQ(Lib().Bit_Xor(&c.a, &c.b), c.xorR);
    EXPECT_EQ(Lib().Bit_Not(&c.a), c.notA);
  }
}

TEST(BitFunctions, MissingArgumentsCountAsZero) {
  const ISC_LONG five = 5;
  // A missing argument counts as 0, so 0 and 5 give 0, 5 or 0 gives 5, and not 0 gives -1.
  EXPECT_EQ(Lib().Bit_And(nullptr, &five), 0);
  EXPECT_EQ(Lib().Bit_Or(&five, nullptr), 5);
  EXPECT_EQ(Lib().Bit_Xor(nullptr, nullptr), 0);
  EXPECT_EQ(Lib().Bit_Not(nullptr), -1);
}

struct CopyCase {
  const char* text;
  ISC_LONG start, length;
  const char* expected;
};

TEST(StringFunctions, CopyTakesBytesFromAOneBasedPosition) {
  const CopyCase cases[] = {
      {"abcdef", 1, 3, "abc"},
      {"abcdef", 2, 2, "bc"},
      {"abcdef", 4, 100, "def"},
      {"abcdef", 6, 1, "f"},
      {"abcdef", 7, 1, ""},
      {"abcdef", 0, 2, "ab"},
      {"abcdef", -5, 2, "ab"},
      {"abcdef", 2, 0, ""},
      {"abcdef", 2, -1, ""},
      {"", 1, 10, ""},
      {"abc", INT_MAX, INT_MAX, ""},
      {"\xC3\xA4\xC3\xB6", 3, 2, "\xC3\xB6"},  // bytes, not characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" " << c.start << ' ' << c.length);
    CString r(Lib().String_Copy(c.text, &c.start, &c.length));
    EXPECT_EQ(Str(r), c.expected);
  }
}

TEST(StringFunctions, LengthCountsBytes) {
  EXPECT_EQ(Lib().String_Length(""), 0);
  EXPECT_EQ(Lib().String_Length("abc"), 3);
  EXPECT_EQ(Lib().String_Length("\xC3\xA4"), 2);
  // 32765 bytes are counted in full.
  EXPECT_EQ(Lib().String_Length(std::string(32765, 'x').c_str()), 32765);
}

TEST(StringFunctions, MissingArgumentsGiveEmptyResults) {
  const ISC_LONG one = 1, two = 2;
  EXPECT_EQ(Lib().String_Length(nullptr), 0);
  EXPECT_EQ(Str(CString(Lib().String_Copy(nullptr, &one, &two))), "");
  // A missing start counts as 0 and so as position 1. A missing length counts as 0 and gives "".
  EXPECT_EQ(Str(CString(Lib().String_Copy("abc", nullptr, &two))), "ab");
  EXPECT_EQ(Str(CString(Lib().String_Copy("abc", &one, nullptr))), "");
}

TEST(NowUTC, FollowsTheSystemClockInUtc) {
  using namespace std::chrono;
  const auto before = time_point_cast<microseconds>(system_clock::now());
  TimeStampPtr now(Lib().NowUTC());
  const auto after = system_clock::now();
  ASSERT_TRUE(now);
  // 864000000 is one day in 1/10000 s (86400 × 10000), so the time of day must stay below it.
  ASSERT_LT(now->timestamp_time, 864000000u);
  // ISC_DATE 40587 is 1970-01-01; ISC_TIME counts 1/10000 s.
  const auto stamp = sys_days{days{now->timestamp_date - 40587}} +
                     microseconds{static_cast<long long>(now->timestamp_time) * 100};
  // The stamp is cut to 100 µs steps while before is exact to the microsecond, so the stamp may
  // lie up to 100 µs earlier.
  EXPECT_GE(stamp, before - microseconds{100});
  EXPECT_LE(stamp, after);
}

// Every *_To_Blob / Blob_To_* pair over BLOBs handed out in segments of
// several sizes, down to one byte, so values arrive in fragments.
class MemoryRoundTrip : public ::testing::TestWithParam<std::size_t> {
 protected:
  // Writes with to, then reads the written bytes back in segments.
  template <typename Write>
  std::string Store(Write write) {
    MemoryBlob out;
    // Every *_To_Blob returns the result callback it was given.
    EXPECT_EQ(write(out.get()), out.get());
    return out.contents();
  }
  std::size_t segment() const { return GetParam(); }
};

TEST_P(MemoryRoundTrip, Integer) {
  for (ISC_LONG v : {0, 1, -1, INT_MIN, INT_MAX}) {
    MemoryBlob in(Store([&](BLOBCALLBACK b) { return Lib().Integer_To_Blob(&v, b); }), segment());
    EXPECT_EQ(Lib().Blob_To_Integer(in.get()), v);
  }
}

TEST_P(MemoryRoundTrip, Double) {
  // -0.0 and the subnormal -1e-310 are compared bit for bit, so the sign of zero and subnormals
  // must survive the round trip.
  for (double v : {0.0, -0.0, 1.0 / 3.0, -1e-310, 1e308}) {
    MemoryBlob in(Store([&](BLOBCALLBACK b) { return Lib().Double_To_Blob(&v, b); }), segment());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(Lib().Blob_To_Double(in.get())),
              std::bit_cast<std::uint64_t>(v));
  }
}

TEST_P(MemoryRoundTrip, TimeStamp) {
  for (ISC_TIMESTAMP v :
       {ISC_TIMESTAMP{0, 0}, ISC_TIMESTAMP{60000, 863999999}, ISC_TIMESTAMP{-678575, 12345}}) {
    MemoryBlob in(Store([&](BLOBCALLBACK b) { return Lib().TimeStamp_To_Blob(&v, b); }), segment());
    TimeStampPtr back(Lib().Blob_To_TimeStamp(in.get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->timestamp_date, v.timestamp_date);
    EXPECT_EQ(back->timestamp_time, v.timestamp_time);
  }
}

TEST_P(MemoryRoundTrip, String) {
  std::string high;
  // Bytes 1 to 255 are all the bytes a C string can carry, since 0 ends it.
  for (int c = 1; c < 256; ++c) high.push_back(static_cast<char>(c));
  for (const std::string& v : {std::string(), std::string("x"), high, std::string(32765, 'q')}) {
    const std::string stored =
        Store([&](BLOBCALLBACK b) { return Lib().String_To_Blob(v.c_str(), b); });
    EXPECT_EQ(stored, v) << "a string is stored as its bytes";
    MemoryBlob in(stored, segment());
    EXPECT_EQ(Str(CString(Lib().Blob_To_String(in.get()))), v);
  }
}

TEST_P(MemoryRoundTrip, CompareConcatAndLength) {
  const std::string a(70000, 'a'), b = "tail\r\nlast";
  // ma2 holds the same bytes as ma but cut at other sizes (65532 for segment 3), so the comparison
  // cannot depend on where segments end.
  MemoryBlob ma(a, segment()), ma2(a, 65535 - segment()), mb(b, segment()), out;
  // Cmp_Blobs returns 1 for equal contents and 0 for different ones.
  EXPECT_EQ(Lib().Cmp_Blobs(ma.get(), ma2.get()), 1);
  // A fresh MemoryBlob is built for each call that reads, so no call is given a blob that another
  // call has already read.
  MemoryBlob mc(a.substr(0, 69999) + "b", segment()), ma3(a, segment());
  EXPECT_EQ(Lib().Cmp_Blobs(ma3.get(), mc.get()), 0);
  MemoryBlob ma4(a, segment());
  EXPECT_EQ(Lib().Concat_Blobs(ma4.get(), mb.get(), out.get()), out.get());
  EXPECT_EQ(out.contents(), a + b);
  MemoryBlob joined(a + b, segment());
  // 70000 bytes of a plus the 10 of "tail\r\nlast" give 70010.
  EXPECT_EQ(Lib().Blob_Length(joined.get()), 70000 + 10);
  // The single "\r\n" splits the text into two lines, and line numbers start at 1.
  EXPECT_EQ(Lib().Memo_Line_Count(joined.get()), 2);
  MemoryBlob joined2(a + b, segment());
  const ISC_LONG second = 2;
  EXPECT_EQ(Str(CString(Lib().Memo_Get_Line(joined2.get(), &second))), "last");
}

// Segments of 1 byte split every value, and 65535 is the largest size tested.
INSTANTIATE_TEST_SUITE_P(SegmentSizes, MemoryRoundTrip, ::testing::Values(1, 3, 80, 65535));

TEST(BlobArguments, NullBlobsGiveDefinedResults) {
  for (const bool noStruct : {true, false}) {
    SCOPED_TRACE(noStruct ? "no callback structure" : "callback without handle");
    NullBlob n1, n2, n3;
    auto blob = [&](NullBlob& n) { return noStruct ? nullptr : n.get(); };
    // Two NULL blobs compare as equal.
    EXPECT_EQ(Lib().Cmp_Blobs(blob(n1), blob(n2)), 1);
    EXPECT_EQ(Lib().Blob_To_Integer(blob(n1)), 0);
    EXPECT_EQ(Lib().Blob_To_Double(blob(n1)), 0.0);
    EXPECT_EQ(TimeStampPtr(Lib().Blob_To_TimeStamp(blob(n1))), nullptr);
    EXPECT_EQ(CString(Lib().Blob_To_String(blob(n1))), nullptr);
    EXPECT_EQ(Lib().Blob_Length(blob(n1)), 0);
    EXPECT_EQ(Lib().Memo_Line_Count(blob(n1)), 0);
    const ISC_LONG one = 1;
    EXPECT_EQ(Str(CString(Lib().Memo_Get_Line(blob(n1), &one))), "");
    // Writing into a result that cannot be written is a no-op.
    const ISC_LONG v = 7;
    const double d = 1.5;
    const ISC_TIMESTAMP ts{1, 2};
    // Writing into a NULL result returns that same argument and leaves it unwritten.
    EXPECT_EQ(Lib().Integer_To_Blob(&v, blob(n3)), blob(n3));
    EXPECT_EQ(Lib().Double_To_Blob(&d, blob(n3)), blob(n3));
    EXPECT_EQ(Lib().TimeStamp_To_Blob(&ts, blob(n3)), blob(n3));
    EXPECT_EQ(Lib().String_To_Blob("x", blob(n3)), blob(n3));
    EXPECT_EQ(Lib().Concat_Blobs(blob(n1), blob(n2), blob(n3)), blob(n3));
  }
}

TEST(BlobArguments, NullAgainstValueCompareAsDifferent) {
  NullBlob n;
  MemoryBlob empty, text("x");
  // A NULL blob differs from an empty one, and two empty blobs compare as equal.
  EXPECT_EQ(Lib().Cmp_Blobs(n.get(), empty.get()), 0);
  EXPECT_EQ(Lib().Cmp_Blobs(text.get(), nullptr), 0);
  MemoryBlob e1, e2;
  EXPECT_EQ(Lib().Cmp_Blobs(e1.get(), e2.get()), 1);
}

TEST(BlobArguments, NullValuePointersGiveANullResult) {
  MemoryBlob a, b, c, d;
  // A missing value leaves the result's handle null, which is how the engine reads SQL NULL.
  EXPECT_EQ(Lib().Integer_To_Blob(nullptr, a.get())->blob_handle, nullptr);
  EXPECT_EQ(Lib().Double_To_Blob(nullptr, b.get())->blob_handle, nullptr);
  EXPECT_EQ(Lib().TimeStamp_To_Blob(nullptr, c.get())->blob_handle, nullptr);
  EXPECT_EQ(Lib().String_To_Blob(nullptr, d.get())->blob_handle, nullptr);
}

TEST(BlobArguments, ConcatTakesANullArgumentAsEmpty) {
  NullBlob n1, n2;
  MemoryBlob a("abc"), out1, out2;
  Lib().Concat_Blobs(n1.get(), a.get(), out1.get());
  EXPECT_EQ(out1.contents(), "abc");
  EXPECT_NE(out1.get()->blob_handle, nullptr);
  Lib().Concat_Blobs(n1.get(), n2.get(), out2.get());
  // Only when both arguments are NULL does the result stay NULL.
  EXPECT_EQ(out2.get()->blob_handle, nullptr);
}

TEST(BlobArguments, ForeignContentsReadAsNoValue) {
  const std::string foreign[] = {
      "",
      "42",
      "abc",
      std::string("\0I\1\2\3", 5),
      std::string("\0I\1\2\3\4\5", 7),
      std::string("\0D\0\0\0\0\0\0\xF0\x3F\0", 11),
      std::string("\0T\1\0\0\0\0\x98\x7F\x33", 10),  // time of day of a whole day
  };
  for (const std::string& f : foreign) {
    SCOPED_TRACE(testing::PrintToString(f));
    MemoryBlob i(f), d(f), t(f);
    // Contents that were not written by a *_To_Blob function read as 0, 0.0 or a null timestamp.
    EXPECT_EQ(Lib().Blob_To_Integer(i.get()), 0);
    EXPECT_EQ(Lib().Blob_To_Double(d.get()), 0.0);
    EXPECT_EQ(TimeStampPtr(Lib().Blob_To_TimeStamp(t.get())), nullptr);
  }
}

TEST(BlobArguments, TypedValuesReadAsEmptyStrings) {
  const ISC_LONG v = 0x41414141;  // "AAAA" after the tag
  MemoryBlob stored;
  Lib().Integer_To_Blob(&v, stored.get());
  MemoryBlob in(stored.contents());
  // A blob written by Integer_To_Blob reads as "" even though its value bytes are printable.
  EXPECT_EQ(Str(CString(Lib().Blob_To_String(in.get()))), "");
}

TEST(BlobArguments, StringResultsStopOneByteBeyondTheLongestDeclaration) {
  MemoryBlob big(std::string(100000, 'z'));
  // 32766 is one byte more than the 32765 of the longest declaration, for a whole blob and for a
  // single line alike.
  EXPECT_EQ(Str(CString(Lib().Blob_To_String(big.get()))).size(), 32766u);
  MemoryBlob line(std::string(100000, 'z') + "\nnext");
  const ISC_LONG one = 1;
  EXPECT_EQ(Str(CString(Lib().Memo_Get_Line(line.get(), &one))).size(), 32766u);
}

TEST(BlobArguments, MemoLineNumbersOutOfRangeGiveEmptyText) {
  for (ISC_LONG n : {0, -1, 3, INT_MAX, INT_MIN}) {
    MemoryBlob m("a\nb");
    EXPECT_EQ(Str(CString(Lib().Memo_Get_Line(m.get(), &n))), "") << n;
  }
  MemoryBlob m("a\nb");
  EXPECT_EQ(Str(CString(Lib().Memo_Get_Line(m.get(), nullptr))), "");
}

TEST(EngineFaults, AnEngineErrorReachesTheEngineUnchanged) {
  MemoryBlob reading("payload");
  reading.failReads = true;
  // The simulated error propagates as it is thrown, whether it happens while reading or, below,
  // while writing.
  EXPECT_THROW(Lib().Blob_To_Integer(reading.get()), SimulatedEngineError);
  EXPECT_THROW(Lib().Blob_To_String(reading.get()), SimulatedEngineError);
  MemoryBlob other("payload");
  EXPECT_THROW(Lib().Cmp_Blobs(other.get(), reading.get()), SimulatedEngineError);
  MemoryBlob writing;
  writing.failWrites = true;
  const ISC_LONG v = 1;
  EXPECT_THROW(Lib().Integer_To_Blob(&v, writing.get()), SimulatedEngineError);
  EXPECT_THROW(Lib().String_To_Blob("abc", writing.get()), SimulatedEngineError);
}

TEST(EngineFaults, OverstatedSegmentLengthsStayInsideTheBuffer) {
  ISC_LONG v = 99;
  MemoryBlob stored;
  Lib().Integer_To_Blob(&v, stored.get());
  // Two-byte segments with overstated lengths make the library cope with lengths larger than what
  // was delivered.
  MemoryBlob in(stored.contents(), 2);
  in.overstateLength = true;
  Lib().Blob_To_Integer(in.get());  // any value; must not read or write out of bounds
  MemoryBlob text(std::string(5000, 'x'), 7);
  text.overstateLength = true;
  CString(Lib().Blob_To_String(text.get()));
  MemoryBlob lines("a\nb\nc", 1);
  lines.overstateLength = true;
  Lib().Memo_Line_Count(lines.get());
}

TEST(EngineFaults, ABlobThatNeverEndsStopsBeingRead) {
  MemoryBlob endless;
  endless.neverEnds = true;
  EXPECT_EQ(Lib().Memo_Line_Count(endless.get()), 0);
  EXPECT_GT(endless.readCalls, 0);
  // Reading stops by itself; 1 << 17 allows up to 131072 read calls.
  EXPECT_LE(endless.readCalls, 1 << 17);
}

}  // namespace
}  // namespace tandor::udf_test
