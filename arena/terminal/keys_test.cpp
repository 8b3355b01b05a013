#include "arena/terminal/keys.hpp"

#include <gtest/gtest.h>

namespace flywild::arena {
namespace {

TEST(ArenaKeys, ReadsPlainKeysAndEscapeSequences) {
  struct Case {
    std::string_view bytes;
    std::vector<Key> keys;
  };
  const Case cases[] = {
      {" +=-_qQ",
       {Key::pause, Key::faster, Key::faster, Key::slower, Key::slower, Key::quit, Key::quit}},
      {"\x1b[C\x1b[D\x1bOC\x1bOD", {Key::forward, Key::back, Key::forward, Key::back}},
      {"\x1b[H\x1bOH\x1b[1~\x1b[7~", {Key::start, Key::start, Key::start, Key::start}},
      {"\x1b[F\x1bOF\x1b[4~\x1b[8~", {Key::end, Key::end, Key::end, Key::end}},
      // Unknown sequences and bytes are skipped whole, not read as keys.
      {"x\x1b[A\x1b[1;5C\x1b[15~ ", {Key::pause}},
      // Escape alone before a key, and twice before a sequence.
      {"\x1bq\x1b\x1b[C", {Key::quit, Key::forward}},
  };
  for (const Case& typed : cases) {
    KeyReader reader;
    EXPECT_EQ(reader.feed(typed.bytes), typed.keys) << testing::PrintToString(typed.bytes);
  }
}

TEST(ArenaKeys, CompletesASequenceSplitBetweenReads) {
  KeyReader reader;
  EXPECT_TRUE(reader.feed("\x1b").empty());
  EXPECT_TRUE(reader.feed("[").empty());
  EXPECT_TRUE(reader.feed("4").empty());
  EXPECT_EQ(reader.feed("~q"), (std::vector<Key>{Key::end, Key::quit}));
}

}  // namespace
}  // namespace flywild::arena
