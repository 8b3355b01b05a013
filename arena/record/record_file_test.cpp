/*
 * Tests writing and reading recorded games, and the event log a replay builds from them. A
 * scripted game with a fixed seed and fixed inputs supplies both the record text and the worlds it
 * came from, so what is read can be compared with what was played. Some tests read the text from a
 * string; others go through files, with a scratch folder for the gzip ones.
 */
#include "arena/record/record_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "arena/game/event_text.hpp"
#include "arena/record/gzip_file.hpp"
#include "arena/record/replay.hpp"
#include "arena/server/state_json.hpp"
#include "support/io/read_file.hpp"

namespace flywild::arena {
namespace {

constexpr std::uint64_t seed = 11;
constexpr int tickRate = 30;

// Eight players who join at the start and one who joins late; all fire
// whenever they may and turn and thrust in a fixed pattern; one leaves.
TickInput scriptedInput(std::int64_t tick) {
  TickInput input;
  if (tick == 1) {
    for (std::int64_t id = 1; id <= 8; ++id) input.joined.push_back({id, "p" + std::to_string(id)});
  }
  if (tick == 40) input.joined.push_back({9, "late"});
  if (tick == 300) input.left.push_back(3);
  // Commands go out for all nine Ids on each tick, even for 9 before it joins at tick 40 and for 3
  // after it leaves at tick 300, so the record also holds commands of players who are not in the
  // game.
  for (std::int64_t id = 1; id <= 9; ++id) {
    input.commands.push_back({id, Command::missile});
    // On tick 1, for example, Ids 3 and 7 turn left (sums 4 and 8) and Id 6 accelerates (sum 7).
    if ((tick + id) % 4 == 0) input.commands.push_back({id, Command::left});
    if ((tick + id) % 7 == 0) input.commands.push_back({id, Command::accelerate});
  }
  return input;
}

// A whole record of a scripted game of the given ticks, with its worlds.
struct ScriptedGame {
  std::string text;
  std::vector<World> worlds;  // after each tick
};

// Plays and records side by side: worlds[i] is the world after tick i + 1, and its line is line i
// + 2 of text, after the header. With the result line the text has ticks + 2 lines.
ScriptedGame scriptedGame(std::int64_t ticks) {
  ScriptedGame game;
  game.text = recordHeader(seed, tickRate, scriptedInput(1).joined);
  World world = newWorld(seed);
  for (std::int64_t tick = 1; tick <= ticks; ++tick) {
    const TickInput input = scriptedInput(tick);
    world = step(std::move(world), input);
    game.text += recordLine(world, input);
    game.worlds.push_back(world);
  }
  game.text += recordResultLine(R"({"Seed":11,"Players":[]})"
                                "\n");
  return game;
}

std::optional<RecordFile> read(const std::string& text, std::string& error) {
  std::istringstream in(text);
  return readRecord(in, "game.jsonl", error);
}

TEST(ArenaRecord, ReadsBackEveryTickExactlyAsWritten) {
  // Long enough to take in the late join at tick 40 and the leaving at tick 300.
  const ScriptedGame game = scriptedGame(320);
  std::string error;
  const std::optional<RecordFile> record = read(game.text, error);
  ASSERT_TRUE(record) << error;
  EXPECT_EQ(record->header.version, recordVersion);
  EXPECT_EQ(record->header.seed, seed);
  EXPECT_EQ(record->header.tickRate, tickRate);
  EXPECT_EQ(record->header.rules, rulesObject());
  EXPECT_EQ(record->header.players, scriptedInput(1).joined);
  EXPECT_EQ(record->result, R"({"Seed":11,"Players":[]})");
  EXPECT_TRUE(record->cutShort.empty());
  ASSERT_EQ(record->ticks.size(), game.worlds.size());

  // Each line read back is the very world the game stepped to, so written
  // out again it is the same line, and the next tick follows from it.
  for (std::size_t i = 0; i < record->ticks.size(); ++i) {
    const std::optional<RecordedTick> tick = parseTickLine(record->ticks[i], error);
    ASSERT_TRUE(tick) << error;
    ASSERT_EQ(tick->world, game.worlds[i]) << "tick " << i + 1;
    // recordLine ends its line with a line feed, which the reader strips, so it is added back
    // here.
    ASSERT_EQ(recordLine(tick->world, tick->input), record->ticks[i] + "\n");
    // worlds has no entry from before tick 1, so stepping is checked from the second tick on.
    if (i > 0) {
      ASSERT_EQ(step(game.worlds[i - 1], tick->input), tick->world) << "tick " << i + 1;
    }
  }
  // The script plays out everything the record holds.
  const Totals& totals = game.worlds.back().totals;
  EXPECT_GT(totals.hits, 0);
  EXPECT_GT(totals.shots, totals.hits);
  EXPECT_EQ(findShip(game.worlds.back(), 3)->state, ShipState::gone);
}

TEST(ArenaRecord, ACutRecordReadsUpToItsLastWholeLine) {
  const ScriptedGame game = scriptedGame(5);
  // Cut inside the fourth tick's line, and just before its line feed.
  const std::size_t fourthEnd = [&] {
    std::size_t at = 0;
    for (int line = 0; line < 5; ++line) at = game.text.find('\n', at) + 1;
    return at - 1;
  }();
  struct Case {
    std::size_t length;
    std::size_t ticks;
    bool noted;
  };
  for (const Case& cut :
       {Case{fourthEnd - 10, 3, true}, Case{fourthEnd, 4, false}, Case{fourthEnd + 1, 4, false}}) {
    std::string error;
    const std::optional<RecordFile> record = read(game.text.substr(0, cut.length), error);
    ASSERT_TRUE(record) << error;
    EXPECT_EQ(record->ticks.size(), cut.ticks) << cut.length;
    EXPECT_FALSE(record->result);
    if (cut.noted) {
      EXPECT_EQ(record->cutShort, "game.jsonl:5: cut short; the record ends at tick 3");
    } else {
      EXPECT_EQ(record->cutShort, "");
    }
  }
}

TEST(ArenaRecord, NamesTheFileAndLineOfWhatIsNoRecord) {
  const ScriptedGame game = scriptedGame(3);
  const std::string header = game.text.substr(0, game.text.find('\n') + 1);
  const std::string body = game.text.substr(header.size());
  const std::string firstTick = body.substr(0, body.find('\n') + 1);
  std::string otherVersion = header;
  // 11 is the length of "Version":1 with its quotes, so in effect the digit alone changes.
  otherVersion.replace(otherVersion.find("\"Version\":1"), 11, "\"Version\":2");
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "game.jsonl: empty; a record starts with its header line"},
      {otherVersion + body, "game.jsonl:1: record format version 2; this arena reads version 1"},
      {R"({"Seed":5,"TickRate":30})"
       "\n" +
           body,
       "game.jsonl:1: not an arena record: its first line has no \"Format\":\"arena record\""},
      {header + firstTick + "{\"Tick\":2,\n" + body, "game.jsonl:3: not JSON (incomplete JSON)"},
      {header + "[1,2]\n", "game.jsonl:2: not a JSON object"},
      {header + firstTick + firstTick, "game.jsonl:3: tick 1 follows tick 1"},
      {header + R"({"Tick":1,"Input":{"Joined":[],"Left":[],"Commands":[]}})"
                "\n",
       "game.jsonl:2: no \"Ships\""},
      {game.text + firstTick, "game.jsonl:6: a line after the result"},
  };
  for (const Case& bad : cases) {
    std::string error;
    EXPECT_FALSE(read(bad.text, error)) << bad.error;
    EXPECT_EQ(error, bad.error);
  }
}

TEST(ArenaRecord, AMissingFileIsAnError) {
  std::string error;
  EXPECT_FALSE(readRecordFile("/nonexistent/game.jsonl", error));
  // The ending is the system's text for a missing file, so this also checks that errno gets from
  // gzopen into the message.
  EXPECT_EQ(error, "cannot open the record /nonexistent/game.jsonl: No such file or directory");
}

// A scratch folder, removed at the end of the test.
class RecordFiles : public ::testing::Test {
 protected:
  std::filesystem::path path(const std::string& name) const { return directory_ / name; }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  static std::string contents(const std::filesystem::path& path) {
    std::string error;
    return readFile(path, error).value_or("");
  }
  static void write(const std::filesystem::path& path, const std::string& bytes) {
    // The stream is a temporary, closed when the statement ends, so the bytes are written out
    // before a caller reads the file.
    std::ofstream(path, std::ios::binary) << bytes;
  }

 private:
  // mkdtemp replaces the six X in place, so it needs a writable string; the path copies the name
  // before pattern goes away.
  std::filesystem::path directory_ = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "record_test_XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
};

// A record written to a name ending in .gz is gzip, and reads back as the
// same record; cut anywhere, it reads up to its last whole line and says
// so; damaged, it is an error.
TEST_F(RecordFiles, ACompressedRecordReadsAsThePlainOneAndCutShortUpToItsLastWholeLine) {
  const ScriptedGame game = scriptedGame(200);
  std::string error;
  {
    // out lives only in this block. Its end finishes the gzip stream, which has to happen before
    // the file is read below.
    std::unique_ptr<RecordOutput> out = RecordOutput::open(path("game.jsonl.gz"), error);
    ASSERT_TRUE(out) << error;
    *out << game.text << std::flush;
    ASSERT_TRUE(*out);
  }
  const std::string compressed = contents(path("game.jsonl.gz"));
  ASSERT_GE(compressed.size(), 2U);
  EXPECT_EQ(compressed.substr(0, 2), "\x1f\x8b");
  EXPECT_LT(compressed.size() * 4, game.text.size());

  const std::optional<RecordFile> whole = readRecordFile(path("game.jsonl.gz"), error);
  ASSERT_TRUE(whole) << error;
  ASSERT_EQ(whole->ticks.size(), 200U);
  EXPECT_TRUE(whole->result);
  EXPECT_EQ(whole->cutShort, "");
  std::istringstream plainText(game.text);
  const std::optional<RecordFile> plain = readRecord(plainText, "game.jsonl", error);
  ASSERT_TRUE(plain) << error;
  EXPECT_EQ(whole->ticks, plain->ticks);

  // Cuts at a third, at half and 40 bytes before the end. The last removes more than the 8-byte
  // gzip trailer, and the test expects the result line to be gone there too.
  for (const std::size_t length :
       {compressed.size() / 3, compressed.size() / 2, compressed.size() - 40}) {
    SCOPED_TRACE(length);
    write(path("cut.jsonl.gz"), compressed.substr(0, length));
    const std::optional<RecordFile> cut = readRecordFile(path("cut.jsonl.gz"), error);
    ASSERT_TRUE(cut) << error;
    EXPECT_GT(cut->ticks.size(), 0U);
    EXPECT_LE(cut->ticks.size(), 200U);
    EXPECT_FALSE(cut->result);
    // Searched for and not compared whole, because the note has a line number when a line was cut
    // in two and none when the cut fell between lines.
    EXPECT_NE(cut->cutShort.find("cut short; the record ends at tick " +
                                 std::to_string(cut->ticks.size())),
              std::string::npos)
        << cut->cutShort;
    const std::vector<std::string> first(plain->ticks.begin(),
                                         plain->ticks.begin() + cut->ticks.size());
    EXPECT_EQ(cut->ticks, first);
  }

  std::string damaged = compressed;
  // XOR with 0x55 changes each of these 64 bytes while the length stays, so the failure comes from
  // damage and not from a missing end.
  for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] ^= 0x55;
  write(path("damaged.jsonl.gz"), damaged);
  EXPECT_FALSE(readRecordFile(path("damaged.jsonl.gz"), error));
  EXPECT_NE(error.find("damaged.jsonl.gz"), std::string::npos) << error;
}

TEST(ArenaRecord, ARecordThatCannotBeCreatedSaysWhy) {
  // One name for each branch of RecordOutput::open; both must give the same wording.
  for (const char* name : {"/nonexistent/game.jsonl", "/nonexistent/game.jsonl.gz"}) {
    std::string error;
    EXPECT_FALSE(RecordOutput::open(name, error));
    EXPECT_EQ(error,
              std::string("cannot write the record to ") + name + ": No such file or directory");
  }
}

// The replay's log after a seek: the latest events up to the tick shown,
// never those of later ticks, however the record is entered.
TEST(ArenaReplay, ItsLogHoldsTheLatestEventsUpToTheTickShown) {
  const ScriptedGame game = scriptedGame(320);
  std::string error;
  const std::optional<RecordFile> record = read(game.text, error);
  ASSERT_TRUE(record) << error;
  // every and frameOf run in parallel: every[i] happened in frame frameOf[i]. Frames count from 0,
  // so frame f shows tick f + 1, and frameOf never decreases.
  std::vector<std::string> every;  // every event, in order, with its frame
  std::vector<std::size_t> frameOf;
  for (std::size_t frame = 0; frame < game.worlds.size(); ++frame) {
    for (const TickEvent& event : game.worlds[frame].events) {
      every.push_back(std::to_string(game.worlds[frame].tick) + ": " +
                      eventText(game.worlds[frame], event));
      frameOf.push_back(frame);
    }
  }
  ASSERT_GT(every.size(), 20u) << "the scripted game should have events to show";
  const std::size_t count = 6;
  // The first and last frames, a frame with an event and the one right after it, a later event's
  // frame, and frame 200. The check for more than 20 events above makes the indexes 3 and 10
  // valid.
  for (const std::size_t frame : {std::size_t{0}, frameOf[3], frameOf[3] + 1, frameOf[10],
                                  std::size_t{200}, std::size_t{319}}) {
    // The model answer: walk the events up to frame and keep a window of the last six.
    std::deque<std::string> expected;
    for (std::size_t i = 0; i < every.size() && frameOf[i] <= frame; ++i) {
      expected.push_back(every[i]);
      if (expected.size() > count) expected.pop_front();
    }
    // 1000 is more than the 320 frames of the game, so the look-back does not limit the result and
    // count alone does.
    EXPECT_EQ(latestEvents(*record, frame, 1000, count), expected) << "frame " << frame;
  }
  // Looking back one frame finds only that frame's own events.
  const std::size_t lastEvent = frameOf.back();
  for (const std::string& line : latestEvents(*record, lastEvent, 1, count)) {
    // rfind from position 0 can match only at the start, so this tests for the prefix, the tick
    // number and its colon.
    EXPECT_EQ(line.rfind(std::to_string(game.worlds[lastEvent].tick) + ": ", 0), 0u) << line;
  }
}

}  // namespace
}  // namespace flywild::arena
