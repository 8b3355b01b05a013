/*
 * Exercises the parser through one set of options like a real program's. The tests build a fresh
 * set for each parse, because parse() changes the values in place, and compare results, error
 * messages and usage text literally. The number reader and the quoting function are also tested
 * directly with tables of edge cases.
 */
#include "support/options/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flywild {
namespace {

// Adds the options out of name order, so the usage test can tell sorting from mere listing.
// Changing a name, default or help text here means changing kUsage too.
OptionSet botOptions() {
  OptionSet options("./flyWild");
  options.addText("host", "127.0.0.1", "the host to connect to");
  options.addInteger("port", 54321, "the port to connect to");
  options.addText("name", "revevuru", "i can hear voices");
  options.addInteger("wandl", 23, "do random turning - sometimes");
  options.addInteger("wandr", 23, "do random turning - sometimes");
  options.addInteger("thrust", 50, "do random thrusting - sometimes");
  return options;
}

// Lets the tests write a braced list: the vector parameter holds the views while parse() reads
// them through a span. The parsed text options own copies, so they outlive the vector.
OptionSet::Outcome parseArgs(OptionSet& options, std::vector<std::string_view> arguments) {
  return options.parse(arguments);
}

// Text defaults appear quoted and integer defaults bare; error messages end with this same text.
constexpr std::string_view kUsage =
    "Usage of ./flyWild:\n"
    "  -host string\n    \tthe host to connect to (default \"127.0.0.1\")\n"
    "  -name string\n    \ti can hear voices (default \"revevuru\")\n"
    "  -port int\n    \tthe port to connect to (default 54321)\n"
    "  -thrust int\n    \tdo random thrusting - sometimes (default 50)\n"
    "  -wandl int\n    \tdo random turning - sometimes (default 23)\n"
    "  -wandr int\n    \tdo random turning - sometimes (default 23)\n";

TEST(OptionsTest, UsageListsOptionsInNameOrderWithDefaults) {
  EXPECT_EQ(botOptions().usage(), kUsage);
}

TEST(OptionsTest, DefaultsHoldWithoutArguments) {
  OptionSet options = botOptions();
  // With an empty list the parse loop never runs, and success is the outcome's default.
  ASSERT_TRUE(parseArgs(options, {}).ok);
  EXPECT_EQ(options.text("host"), "127.0.0.1");
  EXPECT_EQ(options.integer("port"), 54321);
  EXPECT_EQ(options.text("name"), "revevuru");
  EXPECT_EQ(options.integer("wandl"), 23);
  EXPECT_EQ(options.integer("thrust"), 50);
}

TEST(OptionsTest, AcceptsEveryWritingOfAnOption) {
  OptionSet options = botOptions();
  // Mixes one and two dashes, values after an equals sign or in the next argument, and three
  // number bases. "0x10" is hexadecimal and reads as 16, "010" is octal and reads as 8, and a sign
  // is allowed either way, so "-5" and "+7" are plain values.
  ASSERT_TRUE(parseArgs(options, {"-host", "::1", "--name=x y", "-port=0x10", "--wandl", "010",
                                  "-wandr=-5", "-thrust", "1", "-thrust", "+7"})
                  .ok);
  EXPECT_EQ(options.text("host"), "::1");
  EXPECT_EQ(options.text("name"), "x y");
  EXPECT_EQ(options.integer("port"), 16);
  EXPECT_EQ(options.integer("wandl"), 8);
  EXPECT_EQ(options.integer("wandr"), -5);
  EXPECT_EQ(options.integer("thrust"), 7);  // the last of a repeated option wins
}

// In each case "-port 1" follows the word that ends the options, so a port still at 54321 proves
// that the rest was ignored.
TEST(OptionsTest, FirstNonOptionEndsTheOptions) {
  for (const std::vector<std::string_view>& arguments :
       {std::vector<std::string_view>{"stray", "-port", "1"},
        std::vector<std::string_view>{"--", "-port", "1"},
        std::vector<std::string_view>{"-", "-port", "1"}}) {
    OptionSet options = botOptions();
    ASSERT_TRUE(parseArgs(options, arguments).ok);
    EXPECT_EQ(options.integer("port"), 54321);
  }
}

TEST(OptionsTest, ValueMayBeEmptyOrLookLikeAnOption) {
  OptionSet options = botOptions();
  // "-port" is consumed as the value of name and therefore never parsed as an option, while
  // "-host=" replaces the default with an empty text.
  ASSERT_TRUE(parseArgs(options, {"-name", "-port", "-host="}).ok);
  EXPECT_EQ(options.text("name"), "-port");
  EXPECT_EQ(options.text("host"), "");
}

TEST(OptionsTest, ErrorsNameTheFaultThenShowUsage) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string line;
  };
  // The numeric cases each stop at a different check: "1.5" at a character that is no digit, "0x"
  // at the empty rest after the prefix, and "08" at a digit too large for octal.
  // 9223372036854775808 is one above the largest value and fails only at the final limit check. A
  // double dash is reported with a single one, because the message is built from the bare name.
  const std::vector<Case> cases = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port=1.5"}, "invalid value \"1.5\" for flag -port: parse error"},
      {{"-port="}, "invalid value \"\" for flag -port: parse error"},
      {{"-port", "0x"}, "invalid value \"0x\" for flag -port: parse error"},
      {{"-port", "08"}, "invalid value \"08\" for flag -port: parse error"},
      {{"-port", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -port: value out of range"},
      {{"-port", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -port: value out of range"},
      {{"-wandl", "a\"b\\c\td\x01\xff"},
       "invalid value \"a\\\"b\\\\c\\td\\x01\\xff\" for flag -wandl: parse error"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"-name"}, "flag needs an argument: -name"},
      {{"---port"}, "bad flag syntax: ---port"},
      {{"-=1"}, "bad flag syntax: -=1"},
  };
  for (const Case& c : cases) {
    OptionSet options = botOptions();
    const OptionSet::Outcome outcome = parseArgs(options, c.arguments);
    EXPECT_FALSE(outcome.ok) << c.line;
    // Compares the whole message, so the single line feed between error line and usage text is
    // checked as well.
    EXPECT_EQ(outcome.message, c.line + "\n" + std::string(kUsage));
  }
}

TEST(OptionsTest, HelpShowsUsageAlone) {
  // "--h=1" is split at the equals sign before the lookup, so the name is still h and the value is
  // ignored.
  for (std::string_view help : {"-h", "-help", "--help", "--h=1"}) {
    OptionSet options = botOptions();
    const OptionSet::Outcome outcome = parseArgs(options, {help});
    EXPECT_FALSE(outcome.ok);
    // Asking for help counts as not ok although no error line precedes the usage text.
    EXPECT_EQ(outcome.message, kUsage) << help;
  }
}

TEST(OptionsTest, IntegerLimits) {
  struct Case {
    std::string_view text;
    std::int64_t value;
  };
  // The largest and smallest values appear in decimal and in hexadecimal, since the overflow check
  // depends on the base. "0777" is 7 * 64 + 7 * 8 + 7 = 511.
  for (const Case& c :
       {Case{"9223372036854775807", INT64_MAX}, Case{"-9223372036854775808", INT64_MIN},
        Case{"0x7FFFFFFFFFFFFFFF", INT64_MAX}, Case{"-0x8000000000000000", INT64_MIN},
        Case{"0777", 511}, Case{"0", 0}, Case{"-0", 0}}) {
    // Starts at a value no case expects, so that the zero cases fail if nothing is written.
    std::int64_t value = 1;
    std::string_view error;
    EXPECT_TRUE(parseInteger(c.text, value, error)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// A rejected value is shown as it would be typed: what prints stays, and
// everything that does not print (by Unicode's categories, not by whether it
// is ASCII) is escaped, as is every byte that is not well-formed UTF-8.
TEST(OptionsTest, QuoteEscapesWhatDoesNotPrint) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  // The raw strings hold the expected output literally, backslashes included. The embedded null
  // needs an explicit length, as a view made from a plain literal would end there.
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text ~", R"("plain text ~")"},
      {"\"\\", R"("\"\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      // Letters, marks, numbers, punctuation and symbols beyond ASCII print.
      {"\u00e9\u0301\u0663\u00bf\u20ac\ufffd\U0001f600",
       "\"\u00e9\u0301\u0663\u00bf\u20ac\ufffd\U0001f600\""},
      // Spaces other than ASCII's, controls, format characters, line and
      // paragraph separators, private use and unassigned code points do not.
      {"\u00a0", R"("\u00a0")"},
      {"\u3000", R"("\u3000")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\u00ad", R"("\u00ad")"},
      {"a\u200db", R"("a\u200db")"},
      {"\u2028", R"("\u2028")"},
      {"\ufeff", R"("\ufeff")"},
      {"\ue000", R"("\ue000")"},
      {"\uffff", R"("\uffff")"},
      {"\U000e0001", R"("\U000e0001")"},
      {"\U0010ffff", R"("\U0010ffff")"},
      // Bytes outside well-formed UTF-8, one escape each: a stray
      // continuation, an overlong form, a surrogate, a code point beyond
      // U+10FFFF, a sequence cut short before a printable character.
      {"\x80", R"("\x80")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xe2\x82x", R"("\xe2\x82x")"},
      {"\xf0\x9f\x98", R"("\xf0\x9f\x98")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace flywild
