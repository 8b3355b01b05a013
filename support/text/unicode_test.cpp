#include "support/text/unicode.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace flywild::unicode {
namespace {

TEST(UnicodeTest, DecodesOneCharacterOrTheMaximalIllFormedPart) {
  struct Case {
    std::string_view text;
    std::size_t length;
    bool valid;
    char32_t codePoint;
  };
  const std::vector<Case> cases = {
      {"A", 1, true, U'A'},
      {"\x7f", 1, true, 0x7F},
      {"\xc2\x80", 2, true, 0x80},
      {"\xc3\xa9!", 2, true, 0xE9},
      {"\xdf\xbf", 2, true, 0x7FF},
      {"\xe0\xa0\x80", 3, true, 0x800},
      {"\xe2\x82\xac", 3, true, 0x20AC},
      {"\xef\xbf\xbd", 3, true, 0xFFFD},
      {"\xf0\x90\x80\x80", 4, true, 0x10000},
      {"\xf0\x9f\x98\x80", 4, true, 0x1F600},
      {"\xf4\x8f\xbf\xbf", 4, true, 0x10FFFF},
      // Not a lead byte: a continuation, the overlong leads, beyond U+10FFFF.
      {"\x80", 1, false, 0xFFFD},
      {"\xc0\x80", 1, false, 0xFFFD},
      {"\xc1\xbf", 1, false, 0xFFFD},
      {"\xf5\x80\x80\x80", 1, false, 0xFFFD},
      {"\xff", 1, false, 0xFFFD},
      // A lead byte whose second byte is out of its range: overlong forms,
      // surrogates, beyond U+10FFFF.
      {"\xe0\x9f\xbf", 1, false, 0xFFFD},
      {"\xed\xa0\x80", 1, false, 0xFFFD},
      {"\xf0\x8f\xbf\xbf", 1, false, 0xFFFD},
      {"\xf4\x90\x80\x80", 1, false, 0xFFFD},
      // Cut short by the end or by a byte that does not continue it.
      {"\xe2\x82", 2, false, 0xFFFD},
      {"\xe2\x82x", 2, false, 0xFFFD},
      {"\xf0\x9f\x98", 3, false, 0xFFFD},
      {"\xf0\x9f\x98\xc3\xa9", 3, false, 0xFFFD},
  };
  for (const Case& c : cases) {
    const Utf8Unit unit = decodeUtf8(c.text, 0);
    EXPECT_EQ(unit.length, c.length) << testing::PrintToString(c.text);
    EXPECT_EQ(unit.valid, c.valid) << testing::PrintToString(c.text);
    EXPECT_EQ(unit.codePoint, c.codePoint) << testing::PrintToString(c.text);
  }
  // Decoding starts where asked.
  EXPECT_EQ(decodeUtf8("a\xc3\xa9", 1).codePoint, char32_t{0xE9});
}

// The edges of the generated table's ranges, and one code point of each
// kind that does not print.
TEST(UnicodeTest, PrintableFollowsTheGeneralCategories) {
  struct Case {
    char32_t codePoint;
    bool printable;
  };
  const std::vector<Case> cases = {
      {0x00, false},    {0x1F, false},     {0x20, true},      {0x7E, true},      // ASCII
      {0x7F, false},    {0x85, false},     {0x9F, false},                        // controls
      {0xA0, false},    {0x2007, false},   {0x3000, false},                      // spaces
      {0xA1, true},     {0xAC, true},      {0xAD, false},     {0xAE, true},      // soft hyphen
      {0x0301, true},   {0x0663, true},    {0x20AC, true},    {0xFFFD, true},    // M, N, S
      {0x200B, false},  {0x200D, false},   {0xFEFF, false},   {0xE0001, false},  // format
      {0x2028, false},  {0x2029, false},                                         // separators
      {0xD800, false},  {0xDFFF, false},   {0xE000, false},   {0xF8FF, false},   // Cs, Co
      {0x0378, false},  {0xFFFF, false},   {0x10FFFF, false},                    // unassigned
      {0x1F600, true},  {0x20000, true},   {0xE0100, true},   {0xE01EF, true},
      {0xE01F0, false}, {0x110000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPrintable(c.codePoint), c.printable)
        << std::hex << static_cast<unsigned>(c.codePoint);
  }
}

}  // namespace
}  // namespace flywild::unicode
