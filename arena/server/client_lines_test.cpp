/*
 * Checks that client bytes come out as the right lines however they are cut into chunks, and that
 * a line over the limit ends the feeding. A table of cases runs through feedAll, which keeps one
 * splitter for all chunks of a case; a last test covers a caller that stops early.
 */
#include "arena/server/client_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flywild::arena {
namespace {

// What feeding the chunks in turn gave: the lines, and whether every feed
// stayed within the limit.
struct Fed {
  std::vector<std::string> lines;
  bool within = true;
};

Fed feedAll(const std::vector<std::string>& chunks) {
  ClientLines splitter;
  Fed fed;
  for (const std::string& chunk : chunks) {
    // Each feed overwrites the flag, so the loop must break at the first failure or a later chunk
    // could hide it.
    fed.within = splitter.feed(chunk, [&](std::string_view line) {
      fed.lines.emplace_back(line);
      return true;
    });
    if (!fed.within) break;
  }
  return fed;
}

TEST(ClientLinesTest, SplitsLinesAcrossFeedsAndHoldsTheLineLimit) {
  const std::string longest(maxLineBytes, 'x');
  using Lines = std::vector<std::string>;
  // Bytes without a line feed are not handed out: in the second case "LEFT" arrives complete but
  // is missing from the expected lines.
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    Lines lines;
    bool within;
  } cases[] = {
      {"whole lines", {"NAME a\nLEFT\n"}, {"NAME a", "LEFT"}, true},
      {"a line cut across feeds", {"NAME", " a\r", "\nLE", "FT"}, {"NAME a"}, true},
      {"empty lines", {"\n\r\n"}, {"", ""}, true},
      {"the longest line", {longest + "\n"}, {longest}, true},
      {"the longest line in pieces",
       {longest.substr(0, 100), longest.substr(100), "\n"},
       {longest},
       true},
      {"one byte too long", {longest + "x\n"}, {}, false},
      {"too long before its line feed arrives", {longest, "x"}, {}, false},
      // The carriage return counts until its line feed shows it ends the line.
      {"the longest line and a carriage return", {longest + "\r\n"}, {}, false},
      {"lines before one too long", {"LEFT\n" + longest + "xx"}, {"LEFT"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Fed fed = feedAll(c.chunks);
    EXPECT_EQ(fed.lines, c.lines);
    EXPECT_EQ(fed.within, c.within);
  }
}

TEST(ClientLinesTest, StopsWhenTheCallerSaysSo) {
  ClientLines splitter;
  std::vector<std::string> lines;
  // Stopping at the caller's wish still returns true, as false is kept for a line over the limit.
  EXPECT_TRUE(splitter.feed("bad\nLEFT\n", [&](std::string_view line) {
    lines.emplace_back(line);
    return false;
  }));
  EXPECT_EQ(lines, std::vector<std::string>{"bad"});
}

}  // namespace
}  // namespace flywild::arena
