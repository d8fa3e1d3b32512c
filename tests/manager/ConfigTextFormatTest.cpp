/*
 * Tests the configuration text format on its own, with no database involved. Values pass through
 * FormatEntry and back through ParseConfigText in one round trip, and IsPlainValue decides for
 * each case whether a value may be written without quotes. The parser must split sections and
 * entries, keep their line numbers and join quoted continuation lines. Each malformed text must
 * raise EConfigText, carrying the line and a message that begins with the file name.
 */
#include <gtest/gtest.h>

#include "ConfigTextFormat.h"

namespace tandor::manager {
namespace {

// Values written and read back give the same bytes, plain where that is safe.
TEST(ConfigTextFormatTest, ValuesReadBackUnchanged) {
  // Each case pairs a value with the IsPlainValue result expected for it. An empty value, blanks
  // at either end, a leading quote and control characters must be quoted; quotes inside, '#', '='
  // and UTF-8 bytes may stay plain.
  struct Case {
    std::string value;
    bool plain;
  };
  const Case cases[] = {
      {"Source", true},
      {"$(DEMO)/source.fdb", true},
      {"a \"quoted\" word", true},
      {"# not a comment", true},
      {"x = y", true},
      {"", false},
      {" leading blank", false},
      {"trailing blank ", false},
      {"\"starts with a quote", false},
      {"two\nlines\n", false},
      {"windows\r\nlines", false},
      {"tab\there, bell\x07, back\\slash", false},
      {"\n", false},
      {"UTF-8 \xC3\xA4\xC3\xB6", true},
  };
  // Every entry goes under one header, because an entry before the first section is refused, as
  // the malformed-line cases show.
  std::string text = "[T 1]\n";
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(IsPlainValue(cases[i].value), cases[i].plain) << i;
    // The keys K0, K1, ... let each entry be matched to its case by index after parsing.
    text += FormatEntry("K" + std::to_string(i), cases[i].value);
  }
  // Environment names that need quoting as keys.
  text += FormatEntry("[odd", "1") + FormatEntry("#x", "2") + FormatEntry(" sp", "3");
  // "f" is only the file name that error messages would carry.
  const auto sections = ParseConfigText(text, "f");
  ASSERT_EQ(sections.size(), 1u);
  // The three odd keys are written after the cases, so they sit at indices size, size+1 and
  // size+2.
  ASSERT_EQ(sections[0].Entries.size(), std::size(cases) + 3);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(sections[0].Entries[i].Key, "K" + std::to_string(i));
    EXPECT_EQ(sections[0].Entries[i].Value, cases[i].value) << i;
  }
  EXPECT_EQ(sections[0].Entries[std::size(cases)].Key, "[odd");
  EXPECT_EQ(sections[0].Entries[std::size(cases) + 1].Key, "#x");
  EXPECT_EQ(sections[0].Entries[std::size(cases) + 2].Key, " sp");
  // A multi-line text keeps one line of the file per line of the text.
  EXPECT_EQ(FormatEntry("C", "one\ntwo\n"), "C = \"one\\n\"\n    \"two\\n\"\n");
}

TEST(ConfigTextFormatTest, SectionsCommentsAndLineNumbers) {
  const auto s = ParseConfigText(
      "# head\r\n\r\n[TANDOR]\r\nVERSION = 2.0.05\r\n; note\r\n[SCHEMADB 1 0 12]\r\n"
      "  DBMASK   =   0  \r\nC = \"a\"\r\n    \"b\"\r\n",
      "f");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].Name, "TANDOR");
  EXPECT_EQ(s[0].Line, 3);
  EXPECT_EQ(s[1].Name, "SCHEMADB");
  EXPECT_EQ(s[1].Keys, (std::vector<int64_t>{1, 0, 12}));
  EXPECT_EQ(s[1].Entries[0].Key, "DBMASK");
  EXPECT_EQ(s[1].Entries[0].Value, "0");
  EXPECT_EQ(s[1].Entries[0].Line, 7);
  EXPECT_EQ(s[1].Entries[1].Value, "ab");
}

TEST(ConfigTextFormatTest, MalformedLinesNameTheirLine) {
  struct Case {
    const char* text;
    int line;
    const char* message;
  };
  const Case cases[] = {
      {"A = 1\n", 1, "an entry before the first section"},
      {"[T]\nNAME Source\n", 2, "a line of the form NAME = VALUE was expected"},
      {"[T]\nNAME =\n", 2, "no value after \"NAME =\""},
      {"[T]\n = x\n", 2, "the name before \"=\" is missing"},
      {"[T]\nC = \"open\n", 2, "the closing quote is missing"},
      {"[T]\nC = \"a\" b\n", 2, "text after the closing quote"},
      {"[T]\nC = \"\\q\"\n", 2, "unknown escape \\q"},
      {"[T]\nC = \"\\x4\"\n", 2, "\\x needs two hexadecimal digits"},
      {"[T]\nC = a\n  \"b\"\n", 3, "a quoted continuation line must follow a quoted value"},
      {"[T]\nC = \"a\"\n# gap\n  \"b\"\n", 4, "a quoted continuation line must follow"},
      {"[T 1\n", 1, "a section header ends with \"]\""},
      {"[T x]\n", 1, "\"x\" in the header of [T] is not a whole number"},
      {"[]\n", 1, "a section header needs a name"},
  };
  for (const auto& c : cases) {
    try {
      ParseConfigText(c.text, "cfg.txt");
      // Reaching this line means the text was accepted, which no case allows.
      ADD_FAILURE() << c.text;
    } catch (const EConfigText& e) {
      EXPECT_EQ(e.Line, c.line) << c.text;
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("\"cfg.txt\" line " + std::to_string(c.line) + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace tandor::manager
