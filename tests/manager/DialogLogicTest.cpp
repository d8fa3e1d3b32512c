// Logic of the record dialogs that needs no database: the local-database
// advice for a typed file name and scrambling a selected parameter value.
#include <gtest/gtest.h>

#include <stdexcept>

#include "RecordDialogs.h"
#include "core/Tandor.h"

namespace tandor::manager {
namespace {

// Expands the macros of a typed name for LocalDatabaseWarning: two exact texts map to a local path
// and to a remote "db1:" name, any text containing $(MISSING) throws, and every other text comes
// back unchanged.
std::string Expand(const std::string& text) {
  if (text == "$(DBDIR)/a.fdb") return "/data/a.fdb";
  if (text == "$(HOST):/data/a.fdb") return "db1:/data/a.fdb";
  if (text.find("$(MISSING)") != std::string::npos) throw std::runtime_error("no MISSING");
  return text;
}

// One typed name, the file type passed on (0 for a database and 1 for a text file in the cases),
// and the exact replacement the advice must carry.
struct Case {
  const char* typed;
  int type;
  const char* replacement;  // nullptr: no warning
};

class LocalDatabaseWarningTest : public ::testing::TestWithParam<Case> {};

TEST_P(LocalDatabaseWarningTest, AdvisesTheLocalhostPrefixForLocalDatabasesOnly) {
  const Case& c = GetParam();
  const auto w = LocalDatabaseWarning(c.typed, c.type, Expand);
  if (!c.replacement) {
    // gtest evaluates the streamed message only when the expectation fails, that is, only when w
    // holds a value.
    EXPECT_FALSE(w.has_value()) << w->Message;
    return;
  }
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->Replacement, c.replacement);
  // Drops the 10 characters of "localhost:", so "localhost:$(DBDIR)/a.fdb" gives "$(DBDIR)/a.fdb":
  // the message quotes the path as typed, not as expanded.
  const std::string path = std::string(c.replacement).substr(10);
  EXPECT_EQ(w->Message,
            "You have probably entered database name as Local server database. This is not "
            "compatible to multi-threading. Use \"localhost:" +
                path + "\" prefix to enable it.");
}

// A name with a host gets no advice, with or without a port as in "db1/3050:", and neither does an
// empty name; a macro that fails to expand still gets advice on the typed text.
INSTANTIATE_TEST_SUITE_P(
    Names, LocalDatabaseWarningTest,
    ::testing::Values(Case{"/data/a.fdb", 0, "localhost:/data/a.fdb"},
                      Case{"localhost:/data/a.fdb", 0, nullptr},
                      Case{"db1/3050:/data/a.fdb", 0, nullptr}, Case{"", 0, nullptr},
                      // a text file is no database connection
                      Case{"/data/a.sql", 1, nullptr},
                      // expanded first; the advice keeps the macro as typed
                      Case{"$(DBDIR)/a.fdb", 0, "localhost:$(DBDIR)/a.fdb"},
                      Case{"$(HOST):/data/a.fdb", 0, nullptr},
                      Case{"$(MISSING)/a.fdb", 0, "localhost:$(MISSING)/a.fdb"}));

// An empty selection, a selection holding a line break or tab, and a plain value give the three
// kinds in turn; the Confirm replacement is scrambled, and ScramblePassword with false turns it
// back into "s3cret".
TEST(ScrambleSelectionTest, RefusesNothingSelectedAndLineBreaksAndAsksOtherwise) {
  const auto none = ScrambleSelection("");
  EXPECT_EQ(none.Kind, TScrambleSelection::NoSelection);
  EXPECT_EQ(none.Message, "First select text to scramble. Part of line right to equation sign");
  for (const char* bad : {"secret\nUSER=x", "tab\there"}) {
    const auto r = ScrambleSelection(bad);
    EXPECT_EQ(r.Kind, TScrambleSelection::BadCharacter) << bad;
    EXPECT_EQ(r.Message,
              "Selected text contains unallowed char in interval [#0..#32]. Do not select text in "
              "multiple lines.");
  }
  const auto ok = ScrambleSelection("s3cret");
  EXPECT_EQ(ok.Kind, TScrambleSelection::Confirm);
  EXPECT_EQ(ok.Message, "Encode text \"s3cret\" ?");
  EXPECT_TRUE(TTandor::IsScrambled(ok.Replacement));
  EXPECT_EQ(TTandor::ScramblePassword(ok.Replacement, false), "s3cret");
}

}  // namespace
}  // namespace tandor::manager
