/*
 * Tests ExpandPassword and ExpandSecureParams, which unscramble passwords and expand macros
 * through a lookup backed by the fixture's map. ExpectRedacted checks that failures name the
 * parameter but never repeat its text.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "text/Scramble.h"
#include "text/SecureParams.h"

namespace tandor::text {
namespace {

class SecureParamsTest : public testing::Test {
 protected:
  std::map<std::string, std::string> vars;
  // The lambda captures this and reads vars at call time, so tests can assign vars after
  // construction.
  VariableLookup lookup = [this](std::string_view name) {
    const auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };

  // Expects a TextError whose message names what and does not contain secret.
  void ExpectRedacted(const std::function<void()>& call, const std::string& what,
                      const std::string& secret) {
    try {
      call();
      FAIL() << "no error";
    } catch (const TextError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(what), std::string::npos) << message;
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
  }
};

TEST_F(SecureParamsTest, PasswordForms) {
  vars = {{"P", "from-var"}, {"SP", Scramble("hidden", 7)}};
  EXPECT_EQ(ExpandPassword("plain", lookup, "x"), "plain");
  EXPECT_EQ(ExpandPassword(Scramble("masterkey", 3), lookup, "x"), "masterkey");
  // A scrambled password is unscrambled before expansion, so a macro inside it is resolved. A
  // variable holding a scrambled value is unscrambled after the lookup.
  EXPECT_EQ(ExpandPassword(Scramble("$(P)!", 3), lookup, "x"), "from-var!");
  EXPECT_EQ(ExpandPassword("$(SP)", lookup, "x"),
            "hidden");  // a variable holding a scrambled password
  EXPECT_EQ(ExpandPassword("", lookup, "x"), "");
}

TEST_F(SecureParamsTest, PasswordErrorsDoNotShowThePassword) {
  // Both a scrambled and a plain password that fail expansion must report only the caller's
  // description.
  const std::string stored = Scramble("pw$(unclosed", 11);
  ExpectRedacted([&] { ExpandPassword(stored, lookup, "ADMINPSW of database 5"); },
                 "ADMINPSW of database 5", "unclosed");
  ExpectRedacted([&] { ExpandPassword("pw$SUBSTR(abc,zz)", lookup, "REPLPSW"); }, "REPLPSW", "zz");
}

TEST_F(SecureParamsTest, ExpandsLinesAndUnscramblesValues) {
  vars = {{"HOST", "ftp.example.org"}, {"USER", "bob"}};
  const std::string text =
      "HOST=$(HOST)\r\nPASSWORD=" + Scramble("s3cret", 42) + "\r\nUSER=$(USER)\r\nplain line\r\n";
  EXPECT_EQ(ExpandSecureParams(text, lookup),
            "HOST=ftp.example.org\r\nPASSWORD=s3cret\r\nUSER=bob\r\nplain line\r\n");
  EXPECT_EQ(ExpandSecureParams("A=1\n\nB=2", lookup), "A=1\n\nB=2");
}

TEST_F(SecureParamsTest, ScrambledCharactersAreNeverTakenForMacros) {
  // "," scrambles to "$" and ")" to "(", so this password's scrambled form
  // holds "$$" and "$(" which must not be expanded.
  const std::string plain = "a,,b,)c";
  const std::string scrambled = Scramble(plain, 0);
  // Guards the test's premise that this plain text scrambles to something containing '$'.
  ASSERT_NE(scrambled.find('$'), std::string::npos) << scrambled;
  EXPECT_EQ(ExpandSecureParams("PSW=" + scrambled, lookup), "PSW=" + plain);
}

TEST_F(SecureParamsTest, ValueThatExpandsToAScrambledPasswordIsUnscrambled) {
  vars = {{"FTP_PSW", Scramble("top", 5)}, {"BLOCK", "A=1\nP=" + Scramble("two", 9)}};
  // A value that comes from a variable, even a multi-line block, is again treated line by line,
  // and each scrambled value in it is unscrambled.
  EXPECT_EQ(ExpandSecureParams("PASSWORD=$(FTP_PSW)", lookup), "PASSWORD=top");
  EXPECT_EQ(ExpandSecureParams("$(BLOCK)\nZ=2", lookup), "A=1\nP=two\nZ=2");
}

TEST_F(SecureParamsTest, ErrorsNameTheParameterButShowNoText) {
  // The wording differs for a scrambled value, which is named with its line, and a plain one,
  // reported by line only. Line numbers count from one.
  ExpectRedacted([&] { ExpandSecureParams("A=1\nPASSWORD=" + Scramble("x$(y", 4), lookup); },
                 "parameter \"PASSWORD\" (line 2)", "x$(y");
  ExpectRedacted([&] { ExpandSecureParams("A=1\nB=2\nPASSWORD=se$(cret", lookup); },
                 "parameter line 3", "cret");
}

}  // namespace
}  // namespace tandor::text
