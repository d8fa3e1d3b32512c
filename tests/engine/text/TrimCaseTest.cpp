/*
 * Checks TrimRight against a table of inputs and character sets, and that Upper and Lower change
 * only ASCII letters even under a single-byte locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "text/Case.h"
#include "text/Trim.h"

namespace tandor::text {
namespace {

TEST(TrimRight, RemovesOnlyTheGivenTrailingCharacters) {
  struct Row {
    std::string in, chars, out;
  };
  // Only characters listed in chars are removed, and only from the end. NUL is an ordinary
  // character, which is why those rows build strings with explicit lengths.
  const Row rows[] = {
      {"NAME   ", " ", "NAME"},
      {"  NAME  ", " ", "  NAME"},
      {"   ", " ", ""},
      {"", " ", ""},
      {"NAME \t", " ", "NAME \t"},
      {"SELECT 1\r\n\r\n", "\r\n", "SELECT 1"},
      {"A \r\n", "\r\n", "A "},
      {std::string("AB\0\0", 4), std::string("\0", 1), "AB"},
      {std::string("A\0B ", 4), std::string("\0", 1), std::string("A\0B ", 4)},
  };
  for (const Row& r : rows) EXPECT_EQ(TrimRight(r.in, r.chars), r.out) << r.in;
}

TEST(Case, MapsAsciiLettersOnlyWhateverTheLocale) {
  // A single-byte locale would turn 0xE4 into 0xC4 through toupper.
  const char* latin1 = std::setlocale(LC_CTYPE, "de_DE.ISO-8859-1");
  EXPECT_EQ(Upper("repl$log_2"), "REPL$LOG_2");
  EXPECT_EQ(Lower("00001_D_Ab"), "00001_d_ab");
  EXPECT_EQ(Upper("gr\xe4\xdf"
                  "e \xc3\xa9"),
            "GR\xe4\xdf"
            "E \xc3\xa9");
  EXPECT_EQ(Lower("\xc4Z"), "\xc4z");
  if (latin1) std::setlocale(LC_CTYPE, "C");
}

}  // namespace
}  // namespace tandor::text
