/*
 * Checks the character scrambling used for stored passwords. MirrorChar swaps each byte with
 * another of the same class, RotateSymbol shifts within kScrambleSymbols, and Scramble/Unscramble
 * build and read a form that carries its key. ClassOf restates the classes independently, so the
 * mirror test can check against it. KnownForms pins the stored output, and round-trip tests cover
 * lengths 1 to 64 with every key.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "text/Scramble.h"

namespace tandor::text {
namespace {

// Character classes, defined without the bounds table.
int ClassOf(unsigned char c) {
  // Eight classes: control bytes, space, digits, uppercase, lowercase, other printable ASCII, DEL,
  // and bytes from 128 up.
  if (c < 32) return 0;
  if (c == ' ') return 1;
  if (c >= '0' && c <= '9') return 2;
  if (c >= 'A' && c <= 'Z') return 3;
  if (c >= 'a' && c <= 'z') return 4;
  if (c < 127) return 5;  // printable punctuation
  if (c == 127) return 6;
  return 7;
}

bool Printable(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) return false;
  return true;
}

TEST(Mirror, IsItsOwnInverseAndKeepsEveryClass) {
  for (unsigned code = 0; code < 256; ++code) {
    const char c = static_cast<char>(code);
    // All 256 byte values must come back after two mirrorings and must keep their class after one.
    const char m = MirrorChar(c);
    EXPECT_EQ(MirrorChar(m), c) << "code " << code;
    EXPECT_EQ(ClassOf(static_cast<unsigned char>(m)), ClassOf(static_cast<unsigned char>(c)))
        << "code " << code;
  }
}

TEST(Mirror, BoundsAscendAndCoverEveryByte) {
  unsigned previous = 0;
  // Each bound must exceed the one before it and the last must be 256, so the ranges cover every
  // byte value without gaps.
  for (const unsigned bound : kMirrorBounds) {
    EXPECT_GT(bound, previous);
    previous = bound;
  }
  EXPECT_EQ(kMirrorBounds.back(), 256u);
}

TEST(Rotate, MovesSymbolsOnlyAndUndoes) {
  // Rotation wraps around the 62 symbols: 'z' plus one is '0', and 62*3+2 steps from 'A' land on
  // 'C'. Characters outside the set, such as '!', come back unchanged.
  EXPECT_EQ(RotateSymbol('0', 1), '1');
  EXPECT_EQ(RotateSymbol('z', 1), '0');
  EXPECT_EQ(RotateSymbol('0', -1), 'z');
  EXPECT_EQ(RotateSymbol('A', 62 * 3 + 2), 'C');
  EXPECT_EQ(RotateSymbol('!', 17), '!');
  for (const char c : kScrambleSymbols)
    for (const int n : {0, 5, 61, 62, 63, 3843, -7, -3843})
      EXPECT_EQ(RotateSymbol(RotateSymbol(c, n), -n), c);
}

// Pins the stored form: passwords already in configuration databases must
// still unscramble after any change of this code.
TEST(Scramble, KnownForms) {
  // The scrambled form is two characters longer than the input and holds the key's symbol at index
  // 2, here '1' for key 1.
  EXPECT_EQ(Scramble("ab", 1), "~z1z");
  EXPECT_EQ(Scramble("09", 0), "~900");
  EXPECT_EQ(Unscramble("~z1z"), "ab");
  EXPECT_EQ(Unscramble("~900"), "09");
}

TEST(Scramble, RoundTripsForEveryLengthAndKey) {
  std::string source;
  for (int c = 32; c < 127; ++c) source += static_cast<char>(c);
  // Bytes above 127 and a control byte are added, so input outside printable ASCII is
  // round-tripped too.
  source += "\xe4\xf6\xfc\xdf\x80\xa0\xff\x01";
  for (std::size_t length = 1; length <= 64; ++length) {
    for (int key = 0; key < 62; ++key) {
      std::string plain;
      for (std::size_t i = 0; i < length; ++i)
        plain += source[(i * 7 + length + static_cast<std::size_t>(key)) % source.size()];
      const std::string scrambled = Scramble(plain, key);
      ASSERT_EQ(scrambled.size(), length + 2);
      ASSERT_TRUE(IsScrambled(scrambled));
      ASSERT_EQ(scrambled[2], kScrambleSymbols[static_cast<std::size_t>(key)]);
      ASSERT_EQ(Unscramble(scrambled), plain) << "length " << length << " key " << key;
    }
  }
}

TEST(Scramble, PrintableTextStaysPrintable) {
  std::string plain;
  for (int c = 32; c < 127; ++c) plain += static_cast<char>(c);
  for (int key = 0; key < 62; ++key) {
    const std::string scrambled = Scramble(plain, key);
    EXPECT_TRUE(Printable(scrambled)) << scrambled;
  }
}

// Without a key, Scramble picks one itself. Over 500 calls, more than 20 distinct key symbols must
// appear.
TEST(Scramble, RandomKeysVaryAndRoundTrip) {
  std::set<char> keys;
  for (int i = 0; i < 500; ++i) {
    const std::string scrambled = Scramble("Secret-Pa55");
    keys.insert(scrambled[2]);
    ASSERT_EQ(Unscramble(scrambled), "Secret-Pa55");
  }
  EXPECT_GT(keys.size(), 20u);
}

// Valid keys are 0 to 61, the indices of kScrambleSymbols.
TEST(Scramble, RejectsKeysOutsideTheSymbols) {
  EXPECT_THROW(Scramble("x", -1), std::invalid_argument);
  EXPECT_THROW(Scramble("x", 62), std::invalid_argument);
}

TEST(Unscramble, TextNotInScrambledFormGivesEmpty) {
  // Text not in scrambled form, such as a '-' or '~' where the key symbol belongs, gives an empty
  // string rather than an exception.
  for (const char* text : {"", "plain", "~", "~a", "~a-bc", "~a~bc"})
    EXPECT_EQ(Unscramble(text), "") << text;
}

// The flag names the wanted form, and conversion happens only when the text's form differs. A
// malformed "~" text asked for plain fails to unscramble and so yields empty.
TEST(ScramblePassword, ConvertsOnlyWhenTheFormDiffers) {
  EXPECT_EQ(ScramblePassword("masterkey", false), "masterkey");  // plain is used as it is
  const std::string scrambled = ScramblePassword("masterkey", true);
  EXPECT_TRUE(IsScrambled(scrambled));
  EXPECT_EQ(ScramblePassword(scrambled, true), scrambled);  // never scrambled twice
  EXPECT_EQ(ScramblePassword(scrambled, false), "masterkey");
  EXPECT_EQ(ScramblePassword("", true), "");
  EXPECT_EQ(ScramblePassword("~a-bc", false), "");
}

}  // namespace
}  // namespace tandor::text
