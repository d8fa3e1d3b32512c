/*
 * Tests the low-level package encoding: CRC, the 64-byte header, BCD stamps, typed values, 80-bit
 * extended floats and length-prefixed strings. Each test encodes with a writer, checks the bytes
 * through Hex or checks their sizes, then reads back with the matching reader and checks that the
 * stream position lands right after the value. Failing input is checked by the error text from
 * ErrorOf, which must be "Bad package" or the specific header message rather than garbage data.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "DateTime.h"
#include "ErrorOf.h"
#include "apply/ConflictReport.h"
#include "apply/ReplLogField.h"
#include "encoding/Crc32.h"
#include "encoding/Magic.h"
#include "encoding/PackageIO.h"
#include "encoding/PackageValue.h"

namespace tandor::test {
namespace {

// Fraction counts ten units per millisecond, so 678 ms is stored as 6780.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  DateParts p;
  p.Year = y;
  p.Month = mo;
  p.Day = d;
  p.Hour = h;
  p.Minute = mi;
  p.Second = s;
  p.Fraction = ms * 10;
  return EncodeDateTime(p);
}

// Upper-case, two digits per byte; unsigned char keeps bytes above 0x7F from sign-extending.
std::string Hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02X}", c);
  return out;
}

TEST(PackageCrc, MatchesTheUninvertedVariant) {
  EXPECT_EQ(Crc32(0, "abc", 3), 0xCA6598D0u);
  // Seed 0 with no bytes leaves 0, so no final inversion is applied.
  EXPECT_EQ(Crc32(0, "", 0), 0u);
  // Incremental use gives the same result as one pass.
  EXPECT_EQ(Crc32(Crc32(0, "a", 1), "bc", 2), 0xCA6598D0u);
}

TEST(PackageCrc, CoversTheBytesAfterTheHeaderAndCatchesChanges) {
  TPackageHeader h;
  TMemoryStream s;
  WritePackageHeader(s, h);
  s.Write(std::string("abc"));
  // An arbitrary position, used to check that PackageCrc restores it.
  s.SetPosition(10);
  // With true, only the bytes after the 64-byte header count, so the result is the CRC of "abc".
  EXPECT_EQ(PackageCrc(s, true), 0xCA6598D0u);
  EXPECT_EQ(s.Position(), 10) << "position kept";
  // The flag changes the result for the same stream.
  EXPECT_NE(PackageCrc(s, false), 0xCA6598D0u);

  h.Crc = PackageCrc(s, true);
  EXPECT_NO_THROW(CheckCrc(h, s));
  std::string bytes = s.Data();
  // Byte 65 is the second byte after the header, inside the covered range.
  bytes[65] = 'X';
  TMemoryStream changed(bytes);
  EXPECT_EQ(ErrorOf([&] { CheckCrc(h, changed); }), "Stream corrupted, bad CRC");
  h.Version = 255;  // versions before 256 carry no CRC
  EXPECT_NO_THROW(CheckCrc(h, changed));
}

TEST(PackageHeader, LayoutAndRoundTrip) {
  TPackageHeader h;
  h.SchemaId = 7;
  h.TransferId = 0x01020304;
  h.Kind = 'T';
  h.SourceDBId = 11;
  h.TargetDBId = -3;
  h.GroupId = 2;
  h.Stamp = At(2024, 2, 29, 13, 14, 15, 678);
  h.Crc = 0xDEADBEEF;
  const std::string b = h.Encode();
  // The header has a fixed 64-byte size; the block tests start reading at this offset.
  ASSERT_EQ(b.size(), 64u);
  EXPECT_EQ(Hex(b.substr(0, 16)), "544E4452010100070000000403020154");
  // Bytes 28 to 40 hold the nine-byte BCD stamp and then the CRC in little-endian order.
  EXPECT_EQ(Hex(b.substr(28, 13)),
            "2024022913141506"
            "78"
            "EFBEADDE");
  // Everything after the CRC is zero padding.
  EXPECT_EQ(b.substr(41), std::string(23, '\0'));

  TMemoryStream s(b);
  const TPackageHeader r = ReadPackageHeader(s);
  // Encode writes version 257 by default.
  EXPECT_EQ(r.Version, 257);
  EXPECT_EQ(r.SchemaId, 7);
  EXPECT_EQ(r.TransferId, 0x01020304);
  EXPECT_EQ(r.Kind, 'T');
  EXPECT_EQ(r.SourceDBId, 11);
  EXPECT_EQ(r.TargetDBId, -3);
  EXPECT_EQ(r.GroupId, 2);
  EXPECT_NEAR(r.Stamp.Value, h.Stamp.Value, 1e-9);
  EXPECT_EQ(r.Crc, 0xDEADBEEFu);
}

TEST(PackageHeader, MagicCheck) {
  const std::string good = TPackageHeader{}.Encode();
  EXPECT_NO_THROW(CheckMagic(good));
  std::string envelope = good;
  // Byte 6 accepts 1 as well as 0, but 2 is refused.
  envelope[6] = 1;
  EXPECT_NO_THROW(CheckMagic(envelope));

  std::string flag2 = good, magic = good;
  flag2[6] = 2;
  magic[0] = 'X';
  // A flag of 2, a wrong magic, a header cut to 6 bytes and an empty buffer all give the same
  // error.
  for (const std::string& bad : {flag2, magic, good.substr(0, 6), std::string()})
    EXPECT_EQ(ErrorOf([&] { CheckMagic(bad); }), "Bad offline package magic number");
  try {
    CheckMagic(flag2);
  } catch (const ETandorError& e) {
    EXPECT_EQ(e.ErrorKind, 1);
  }
  // Good magic but cut inside the header.
  TMemoryStream cut(good.substr(0, 40));
  // The magic alone is not enough; a header cut at 40 bytes is a bad package.
  EXPECT_EQ(ErrorOf([&] { ReadPackageHeader(cut); }), "Bad package");
}

TEST(PackageStamp, EncodesBcdAndTheTimeWithoutDateRule) {
  EXPECT_EQ(Hex(EncodeStamp(At(1999, 12, 31, 23, 59, 58, 907))), "199912312359580907");
  // A time without date (1.0 or less) has zero date bytes.
  const TDateTime time{(10 * 3600 + 20 * 60 + 30.4) / 86400.0};
  EXPECT_EQ(Hex(EncodeStamp(time)), "000000001020300400");
  EXPECT_NEAR(DecodeStamp(EncodeStamp(time).data()).Value, time.Value, 1e-9);
  // 1.0 counts as a time without date and has no time part, so every byte is zero.
  EXPECT_EQ(Hex(EncodeStamp(TDateTime{1.0})), "000000000000000000");
}

TEST(PackageStamp, InvalidPartsCountAsZero) {
  struct Case {
    const char* hex;
    double expected;
  };
  // 10:30 without a date, which is what is left once an invalid date is dropped.
  const double t1030 = 10.5 / 24;
  for (const Case& c : {
           Case{"202302301030000000", t1030},  // 30 February
           Case{"2023130110300000"
                "00",
                t1030},                                       // month 13
           Case{"20230A011030000000", t1030},                 // not BCD
           Case{"202301012530000000", At(2023, 1, 1).Value},  // hour 25
           Case{"000000000000000000", 0.0},
       }) {
    std::string b;
    // Two hex digits per byte give the nine stamp bytes.
    for (size_t i = 0; i < 18; i += 2)
      b += static_cast<char>(std::stoi(std::string(c.hex + i, 2), nullptr, 16));
    EXPECT_NEAR(DecodeStamp(b.data()).Value, c.expected, 1e-9) << c.hex;
  }
}

// ------------------------------------------------------------ values

struct ValueCase {
  const char* label;
  Variant value;
  uint8_t dataType;
  // Expected first byte of the encoding.
  char letter;
  // Expected encoded size, without the trailing bytes the test adds.
  int64_t size;
  // The value read back may differ in kind, as boolean gives "True" and BCD gives text.
  Variant readBack;
};

class PackageValueRoundTrip : public ::testing::TestWithParam<ValueCase> {};

TEST_P(PackageValueRoundTrip, WritesSizesAndReadsBack) {
  const ValueCase& c = GetParam();
  TMemoryStream s;
  WriteValue(s, c.value, c.dataType);
  // The trailing bytes show that the value's size and read stop at its own end.
  s.Write(std::string("tail"));  // the next value must start right after
  ASSERT_GE(s.Data().size(), 2u);
  EXPECT_EQ(s.Data()[0], c.letter);
  // The second byte repeats the data type passed to WriteValue.
  EXPECT_EQ(static_cast<uint8_t>(s.Data()[1]), c.dataType);
  s.SetPosition(0);
  // ValueSize only peeks; the position must stay at 0.
  EXPECT_EQ(ValueSize(s, true), c.size);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(static_cast<int64_t>(s.Data().size()), c.size + 4);
  const Variant r = ReadValue(s, true);
  // ReadValue consumes exactly the size ValueSize reported.
  EXPECT_EQ(s.Position(), c.size);
  if (r.Is<double>() && c.readBack.Is<double>())
    EXPECT_DOUBLE_EQ(r.Get<double>(), c.readBack.Get<double>());
  else if (r.Is<TDateTime>() && c.readBack.Is<TDateTime>())
    EXPECT_NEAR(r.Get<TDateTime>().Value, c.readBack.Get<TDateTime>().Value, 1e-9);
  else
    EXPECT_TRUE(r == c.readBack) << r.AsString();
}

const TDateTime kTime{(10 * 3600 + 20 * 60 + 30.4) / 86400.0};

// String heads are letter, type and a 4-byte length, hence 6; "Grüße" is 7 UTF-8 bytes. BCD uses a
// 3-byte head with "-123.45" as 7 characters. Float is 2 plus the 10-byte extended. The largeint
// is 2^53 + 1, which a double cannot hold exactly.
INSTANTIATE_TEST_SUITE_P(
    Letters, PackageValueRoundTrip,
    ::testing::Values(
        ValueCase{"absent", Variant(), fdInteger, ' ', 2, Variant()},
        ValueCase{"null", Variant::MakeNull(), fdString, 'N', 2, Variant::MakeNull()},
        ValueCase{"string", Variant("Grüße"), fdString, 'C', 6 + 7, Variant("Grüße")},
        ValueCase{"memo", Variant("line1\r\nline2"), fdMemo, 'M', 6 + 12,
                  Variant("line1\r\nline2")},
        ValueCase{"blob", Variant(std::string("\0\1\xFF", 3)), fdBlob, 'O', 6 + 3,
                  Variant(std::string("\0\1\xFF", 3))},
        ValueCase{"boolean", Variant(true), 0, 'O', 6 + 4, Variant("True")},
        ValueCase{"bcd", Variant(Decimal{-12345, -2}), fdBCD, 'H', 3 + 7, Variant("-123.45")},
        ValueCase{"smallint", Variant(int32_t{-7}), fdSmallint, 'I', 6, Variant(int32_t{-7})},
        ValueCase{"integer", Variant(int32_t{2000000000}), fdInteger, 'I', 6,
                  Variant(int32_t{2000000000})},
        ValueCase{"largeint", Variant(int64_t{9007199254740993}), fdLargeint, 'J', 10,
                  Variant(int64_t{9007199254740993})},
        ValueCase{"float", Variant(1.0 / 3), fdFloat, 'F', 12, Variant(1.0 / 3)},
        ValueCase{"tiny float", Variant(-2.5e-300), fdFloat, 'F', 12, Variant(-2.5e-300)},
        ValueCase{"date", Variant(At(2024, 2, 29)), fdDate, 'D', 6, Variant(At(2024, 2, 29))},
        ValueCase{"time", Variant(kTime), fdTime, 'T', 7, Variant(kTime)},
        ValueCase{"time of a date-time", Variant(TDateTime{At(2020, 5, 6).Value + kTime.Value}),
                  fdTime, 'T', 7, Variant(kTime)},
        ValueCase{"date-time", Variant(At(1850, 7, 1, 8, 9, 10, 11)), fdDateTime, 'S', 11,
                  Variant(At(1850, 7, 1, 8, 9, 10, 11))},
        ValueCase{"date-time without date", Variant(TDateTime{0.75}), fdDateTime, 'S', 11,
                  Variant(TDateTime{0.75})}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores.
      std::string n = info.param.label;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Values that the fixed forms would round travel as text, which readers of
// any version take as a string and this one reads back exactly.
TEST(PackageValue, ValuesTooExactForTheirFixedFormTravelAsText) {
  struct Case {
    Variant value;
    uint8_t dataType;
    std::string bytes;  // head, length and text
  };
  auto stamp = [](const char* text) {
    TDateTime d;
    EXPECT_TRUE(TryParseDateTime(text, d)) << text;
    return Variant(d);
  };
  // The low length byte sits in the head string, and these three zero bytes complete the 4-byte
  // length.
  const std::string len4 = std::string("\0\0\0", 3);
  for (const Case& c : {
           // NUMERIC(18,18) and NUMERIC(18,10): more digits than a double has.
           Case{Variant(Decimal{123456789012345678, -18}), fdFloat,
                std::string("H\x08\x14") + "0.123456789012345678"},
           Case{Variant(Decimal{-999999999999999999, -10}), fdFloat,
                std::string("H\x08\x14") + "-99999999.9999999999"},
           Case{stamp("1899-12-30 23:59:59.9999"), fdTime,
                std::string("C\x0A\x0D") + len4 + "23:59:59.9999"},
           Case{stamp("0001-01-01 00:00:00.0001"), fdDateTime,
                std::string("C\x0B\x18") + len4 + "0001-01-01 00:00:00.0001"},
           Case{stamp("2024-02-29 12:34:56.7891"), fdDateTime,
                std::string("C\x0B\x18") + len4 + "2024-02-29 12:34:56.7891"},
       }) {
    const std::string bytes = EncodeValue(c.value, c.dataType);
    EXPECT_EQ(Hex(bytes), Hex(c.bytes));
    TMemoryStream s(bytes);
    EXPECT_EQ(ValueSize(s, true), static_cast<int64_t>(bytes.size()));
    uint8_t type;
    const Variant text = ReadValue(s, true, type);
    ASSERT_TRUE(text.Is<std::string>());
    if (c.value.Is<TDateTime>()) {
      TDateTime back;
      // The data type read with the text tells ReadStampText whether it holds a time or a
      // date-time.
      ASSERT_TRUE(ReadStampText(text.AsString(), type, back)) << text.AsString();
      EXPECT_EQ(DateTimeToIsoText(back), DateTimeToIsoText(c.value.AsDateTime()));
      // The sub-millisecond fraction must survive the text form.
      EXPECT_EQ(DecodeDateTime(back).Fraction, DecodeDateTime(c.value.AsDateTime()).Fraction);
    } else {
      EXPECT_EQ(text.AsString(), c.value.AsString());
    }
  }
  // Whole milliseconds and doubles keep their fixed forms.
  EXPECT_EQ(EncodeValue(Variant(At(2024, 2, 29, 1, 2, 3, 456)), fdDateTime)[0], 'S');
  EXPECT_EQ(EncodeValue(Variant(kTime), fdTime)[0], 'T');
  EXPECT_EQ(EncodeValue(Variant(0.1), fdFloat)[0], 'F');
  TDateTime ignored;
  // Text that is not a stamp, or a type that is neither time nor date-time, gives false.
  EXPECT_FALSE(ReadStampText("not a time", fdTime, ignored));
  EXPECT_FALSE(ReadStampText("12:00:00", fdString, ignored));
}

TEST(PackageValue, ExtendedFloatIsX87Format) {
  // The 64-bit mantissa is stored with its explicit top bit, followed by sign and exponent, and
  // the exponent bias is 0x3FFF.
  EXPECT_EQ(Hex(EncodeExtended80(1.0)), "0000000000000080FF3F");
  EXPECT_EQ(Hex(EncodeExtended80(-2.0)), "000000000000008000C0");
  EXPECT_EQ(Hex(EncodeExtended80(0.0)), "00000000000000000000");
  // Values round-trip exactly, including the largest double and the smallest subnormal.
  for (double v : {1.0, -2.0, 0.1, 1e308, 4.9e-324, -0.0})
    EXPECT_EQ(DecodeExtended80(EncodeExtended80(v).data()), v);
  EXPECT_TRUE(std::isinf(DecodeExtended80(EncodeExtended80(INFINITY).data())));
  EXPECT_TRUE(std::isnan(DecodeExtended80(EncodeExtended80(NAN).data())));
}

TEST(PackageValue, ReadsUtf16AndBooleanValues) {
  // 'C' with UTF-16: the length counts characters of two bytes.
  std::string bytes = std::string("C\x01", 2) + std::string("\x03\0\0\0", 4) +
                      std::string("G\0r\0\xFC\0", 6) + std::string("B\x00\x02", 3);
  TMemoryStream s(bytes);
  // With false, 'C' text is read as UTF-16.
  EXPECT_EQ(ValueSize(s, false), 12);
  EXPECT_EQ(ReadValue(s, false), Variant("Grü"));
  EXPECT_EQ(ValueSize(s, false), 3);
  EXPECT_EQ(ReadValue(s, false), Variant(true));
}

TEST(PackageValue, UnknownLetterAndTruncatedValueAreBadPackages) {
  for (const std::string& bytes :
       {std::string("X\x03", 2), std::string("C\x01\x10\0\0\0abc", 9), std::string("I\x03\x01", 3),
        std::string("C\x01\xFF\xFF\xFF\xFF", 6), std::string("S", 1)}) {
    TMemoryStream a(bytes), b(bytes);
    EXPECT_EQ(ErrorOf([&] { ValueSize(a, true); }), "Bad package") << Hex(bytes);
    EXPECT_EQ(ErrorOf([&] { ReadValue(b, true); }), "Bad package") << Hex(bytes);
  }
}

TEST(PackageString, PrefixesAndEncodings) {
  struct Case {
    std::string text;
    bool utf8, encoded;
    int lengthBytes;
    std::string expected;
  };
  for (const Case& c : {
           // Without UTF-8 the text goes as UTF-16 and the prefix counts characters; with UTF-8 it
           // counts bytes, so "ü€" has 5.
           Case{"abc", false, true, 1,
                std::string("\x03"
                            "a\0b\0c\0",
                            7)},
           Case{"abc", false, true, 2,
                std::string("\x03\0"
                            "a\0b\0c\0",
                            8)},
           Case{"ü€", true, true, 2, std::string("\x05\0", 2) + "ü€"},
           Case{"ü€", false, true, 1, std::string("\x02\xFC\0\xAC\x20", 5)},
           Case{"\xE9t\xE9", false, false, 1, "\x03\xE9t\xE9"},  // raw 8-bit, kept as is
           Case{"", true, true, 2, std::string("\0\0", 2)},
       }) {
    TMemoryStream s;
    WriteString(s, c.text, c.utf8, c.encoded, c.lengthBytes);
    EXPECT_EQ(Hex(s.Data()), Hex(c.expected)) << c.text;
    s.SetPosition(0);
    EXPECT_EQ(ReadString(s, c.lengthBytes, c.utf8, c.encoded), c.text);
    EXPECT_EQ(s.Position(), s.Size());
  }
  // A text that does not fit its prefix is refused, not cut.
  TMemoryStream s;
  // 256 bytes exceed a one-byte prefix; the call throws before writing anything.
  EXPECT_THROW(WriteString(s, std::string(256, 'k'), true, true, 1), ETandorError);
  EXPECT_EQ(s.Size(), 0);
  WriteString(s, std::string(255, 'k'), true, true, 1);
  // 255 still fits: one prefix byte plus 255 gives 256.
  EXPECT_EQ(s.Size(), 256);
}

}  // namespace
}  // namespace tandor::test
