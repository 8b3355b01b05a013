/*
 * Checks the command-line functions without starting a program. Splitting is compared with tables
 * of expected words, and joining is tested mainly by a round trip through splitCommand, so those
 * cases depend on both functions agreeing. The exact joined text is compared only where it matters
 * whether a word gets quotes.
 */
#include "arena/players/command.hpp"

#include <gtest/gtest.h>

namespace flywild::arena {
namespace {

using Words = std::vector<std::string>;

struct SplitCase {
  const char* line;
  Words words;
};

TEST(SplitCommand, SplitsAsAShellWouldWithoutExpanding) {
  const SplitCase cases[] = {
      {"flyWild -wandl 40", {"flyWild", "-wandl", "40"}},
      {"  a \t b\n c  ", {"a", "b", "c"}},
      {"'a b' \"c d\"", {"a b", "c d"}},
      {"a'b'\"c\"d", {"abcd"}},
      {"''", {""}},
      {R"(a\ b)", {"a b"}},
      {R"("a\"b\\c\$d\e")", {R"(a"b\c$d\e)"}},
      {R"('a\b')", {R"(a\b)"}},
      {"$HOME ~ * {port}", {"$HOME", "~", "*", "{port}"}},
      {"a\\\nb", {"ab"}},
  };
  for (const SplitCase& c : cases) {
    std::string error;
    const std::optional<Words> words = splitCommand(c.line, error);
    ASSERT_TRUE(words) << c.line << ": " << error;
    EXPECT_EQ(*words, c.words) << c.line;
  }
}

// One line for each way to fail: both kinds of open quote, a final backslash, and lines with no
// words. The error must be set as well, since callers have only that to show.
TEST(SplitCommand, RejectsWhatAShellWouldNotFinish) {
  for (const char* line : {"a 'b", "a \"b", "a\\", "", "   "}) {
    std::string error;
    EXPECT_FALSE(splitCommand(line, error)) << line;
    EXPECT_FALSE(error.empty()) << line;
  }
}

TEST(JoinCommand, SplitsBackIntoTheSameWords) {
  const Words cases[] = {
      {"flyWild", "-wandl", "40"},
      {"a b", "", "it's", "$x", "\"q\"", "back\\slash", "tab\there"},
  };
  for (const Words& words : cases) {
    std::string error;
    EXPECT_EQ(splitCommand(joinCommand(words), error), words) << joinCommand(words);
  }
  EXPECT_EQ(joinCommand({"flyWild", "-port", "{port}"}), "flyWild -port {port}");
  // Words a shell would expand or take for an assignment are quoted.
  EXPECT_EQ(joinCommand({"bot", "x{1,2}", "{1..3}", "a,b"}), "bot 'x{1,2}' '{1..3}' a,b");
  // Only the first word can be read as an assignment, so B=2 stays unquoted.
  EXPECT_EQ(joinCommand({"A=1", "B=2"}), "'A=1' B=2");
  EXPECT_EQ(joinCommand({"./a=b/bot"}), "./a=b/bot");
}

TEST(FillPlaceholders, ReplacesEveryKnownKeyAndLeavesTheRest) {
  const std::vector<std::pair<std::string, std::string>> values = {{"host", "::1"}, {"port", "80"}};
  EXPECT_EQ(fillPlaceholders("{host}:{port}/{port}", values), "::1:80/80");
  // An unknown key and a brace that is never closed are both plain text.
  EXPECT_EQ(fillPlaceholders("{other} {port", values), "{other} {port");
}

}  // namespace
}  // namespace flywild::arena
