/*
 * Checks the JSON writers in-process and then the built statedump program as a child process. The
 * MessageJson tests call the append functions on messages, strings and numbers and compare the
 * exact text. The later tests go through runStatedump, which passes arguments and standard input
 * to the program and brings back its status, output and errors. Those that need input files take
 * them from a fixture, which keeps them in a temporary directory for the length of one test. A
 * change of field order or number form therefore shows in both halves.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/process/process.hpp"
#include "tools/statedump/message_json.hpp"

namespace flywild::statedump {
namespace {

std::string json(const Message& message) {
  std::string out;
  appendMessageJson(out, message);
  return out;
}

// Both keys are written even when there is nothing to say: an unset Gamestate pointer becomes null
// and an unset type an empty string.
TEST(MessageJson, WritesAnEmptyMessage) {
  EXPECT_EQ(json(Message{}), R"({"Gamestate":null,"Messagetype":""})");
}

TEST(MessageJson, WritesEveryRecordInFieldOrder) {
  Message message;
  message.Messagetype = "Gamestate";
  message.Gamestate = std::make_unique<GameState>();
  // A reference into message, so the changes made to state further down show when message is
  // written a second time.
  GameState& state = *message.Gamestate;
  Missile missile;
  missile.Energy = 10;
  missile.Rotation = 3.141592653589793;
  // Negative zero must keep its sign and come out as -0.
  missile.VelocityX = -0.0;
  // The exponent gets at least two digits, so this is written as 1e-07.
  missile.VelocityY = 1e-7;
  missile.X = 0.1;
  missile.Y = 1e21;
  // The smallest 64-bit integer. It is built by subtraction because 9223372036854775808 does not
  // fit a signed 64-bit literal, so it cannot be written directly with a minus sign.
  missile.Id = -9223372036854775807 - 1;
  missile.Owner = 42;
  missile.Type = "NORMAL";
  // Empty slots are written as null in their place, not dropped: here after a record, in Others
  // before one.
  state.Missiles = {missile, std::nullopt};
  Player ship;
  ship.X = 0.5;
  ship.Id = 3;
  state.Others = {std::nullopt, ship};
  EXPECT_EQ(json(message),
            R"({"Gamestate":{"Missiles":[{"Energy":10,"Rotation":3.141592653589793,"VelocityX":-0,)"
            R"("VelocityY":1e-07,"X":0.1,"Y":1e+21,"Id":-9223372036854775808,"Owner":42,)"
            R"("Type":"NORMAL"},null],"Others":[null,{"Energy":0,"Rotation":0,"VelocityX":0,)"
            R"("VelocityY":0,"X":0.5,"Y":0,"Id":3}],"You":null},"Messagetype":"Gamestate"})");

  // The second half swaps the cases: empty lists become [] and You holds a record instead of null.
  state.Missiles.clear();
  state.Others.clear();
  state.You = ship;
  EXPECT_EQ(json(message),
            R"({"Gamestate":{"Missiles":[],"Others":[],"You":{"Energy":0,"Rotation":0,)"
            R"("VelocityX":0,"VelocityY":0,"X":0.5,"Y":0,"Id":3}},"Messagetype":"Gamestate"})");
}

TEST(MessageJson, EscapesText) {
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"\"\\/", R"("\"\\/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"a\xFF"
       "b",
       R"("a\ufffdb")"},
      {"\xE2\x82x", R"("\ufffdx")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xF0\x9F\x98", R"("\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.text);
    EXPECT_EQ(out, c.written);
  }
}

TEST(MessageJson, WritesNumbersInShortestRoundTripForm) {
  // The fewest digits that read back as the same double: a third needs sixteen, and 5e-324 is the
  // smallest positive double. 123456789012 stays in plain form because an exponent would make it
  // longer.
  const struct {
    double value;
    std::string written;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {123456789012, "123456789012"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonNumber(out, c.value);
    EXPECT_EQ(out, c.written);
  }
}

// What one run of the statedump program gave.
struct Outcome {
  // Stays -1 when the program could not be started or its end was not seen in time.
  int status = -1;
  std::string output;
  std::string errors;
};

std::string readToEnd(int fd) {
  std::string text;
  char block[4096];
  // Ends at 0, when the write ends of the pipe are closed, or at a negative value for an error;
  // what was read before is returned in both cases.
  for (ssize_t got = 0; (got = ::read(fd, block, sizeof block)) > 0;) {
    text.append(block, static_cast<std::size_t>(got));
  }
  return text;
}

// Runs statedump with arguments and input on its standard input. Its output
// here is small, so reading one pipe to its end before the other is safe.
Outcome runStatedump(const std::vector<std::string>& arguments, const std::string& input = "") {
  std::vector<std::string> argv = {STATEDUMP_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string error;
  std::optional<Process> process =
      Process::start(argv, {ChildStream::pipe(), ChildStream::pipe(), ChildStream::pipe()}, error);
  // A failed start is recorded as a test failure, and the default Outcome lets the caller's own
  // checks go on without a process.
  if (!process) {
    ADD_FAILURE() << error;
    return {};
  }
  // All input goes in before any output is read, so it has to be small enough for the pipe to take
  // in a single write.
  if (!input.empty()) {
    EXPECT_EQ(::write(process->stream(0), input.data(), input.size()),
              static_cast<ssize_t>(input.size()));
  }
  // Gives the program the end of its standard input. Without it, a program that reads to the end
  // would keep waiting, and readToEnd below would wait with it.
  process->closeStream(0);
  Outcome run;
  run.output = readToEnd(process->stream(1));
  run.errors = readToEnd(process->stream(2));
  // Waits after both pipes are drained, so the child is not held up by output nobody reads; a
  // minute bounds a hang.
  const std::optional<ChildEnd> end = process->waitFor(std::chrono::seconds(60));
  EXPECT_TRUE(end && end->exited);
  if (end) run.status = end->code;
  return run;
}

// Files of server lines, removed at the end of the test.
class StatedumpFiles : public ::testing::Test {
 protected:
  // Binary mode keeps gzip bytes and line ends as given. The stream is a temporary, so the file is
  // flushed and closed before its path is returned to be read.
  std::string file(const std::string& name, const std::string& content) {
    const std::filesystem::path path = directory_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

 private:
  // Runs for each test's own fixture object, so tests do not share files. mkdtemp overwrites the
  // X's in place, which is why the pattern is a modifiable string.
  std::filesystem::path directory_ = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "statedump_test_XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
};

// What is printed for a line that gives no state and no type.
constexpr const char* emptyMessage = R"({"Gamestate":null,"Messagetype":""})"
                                     "\n";
// What is printed for a Gamestate object without fields: empty lists and a null You.
constexpr const char* emptyState = R"({"Gamestate":{"Missiles":[],"Others":[],"You":null},)"
                                   R"("Messagetype":""})"
                                   "\n";

TEST_F(StatedumpFiles, PrintsOneLinePerInputLineAndNamesTheLinesThatAreNotStates) {
  const Outcome run = runStatedump(
      {}, R"({"Gamestate":{"Missiles":[{"Rotation":180,"Type":"MINE"},null],"Others":[],)"
          R"("You":{"Rotation":180,"Id":3.5}},"messagetype":"Gamestate"})"
          "\r\n\nnot json\n"
          R"({"Messagetype":"last"})");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output,
            R"({"Gamestate":{"Missiles":[{"Energy":0,"Rotation":3.141592653589793,"VelocityX":0,)"
            R"("VelocityY":0,"X":0,"Y":0,"Id":0,"Owner":0,"Type":"MINE"},null],"Others":[],)"
            R"("You":{"Energy":0,"Rotation":180,"VelocityX":0,"VelocityY":0,"X":0,"Y":0,"Id":0}},)"
            R"("Messagetype":"Gamestate"})"
            "\n"
            R"({"Gamestate":null,"Messagetype":""})"
            "\n"
            R"({"Gamestate":null,"Messagetype":""})"
            "\n"
            R"({"Gamestate":null,"Messagetype":"last"})"
            "\n");
  EXPECT_EQ(run.errors,
            "statedump: standard input:2: not a state\n"
            "statedump: standard input:3: not a state\n"
            "statedump: standard input:4: not a state\n"
            "statedump: 3 of 4 lines were not states\n");
}

TEST_F(StatedumpFiles, ReadsFilesAndStandardInputInTheOrderGiven) {
  const std::string state = R"({"Gamestate":{}})";
  const std::string first = file("first", state + "\n" + state + "\n");
  const std::string record = file("record", state + "\n" + R"({"Tick":1,"Ships":[]})" + "\n");
  // The dash puts standard input between the two files. That makes 2 + 1 + 2 = 5 lines, and line
  // numbers start again with each input, hence record:2.
  const Outcome run = runStatedump({first, "-", record}, state);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output,
            std::string(emptyState) + emptyState + emptyState + emptyState + emptyMessage);
  EXPECT_EQ(run.errors,
            "statedump: " + record + ":2: not a state\nstatedump: 1 of 5 lines were not states\n");

  const Outcome clean = runStatedump({first});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.errors, "");
}

// content compressed as gzip.
std::string gzipped(const std::string& content) {
  // compressBound is meant for the zlib wrapper; the margin leaves room for the larger gzip one,
  // so that a single deflate call can finish.
  uLongf size = compressBound(content.size()) + 64;
  std::string out(size, '\0');
  z_stream stream{};
  // 15 is the window size in bits, and adding 16 asks zlib for a gzip header and trailer.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(size);
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // Cuts off the unused end of the buffer, which would otherwise follow the stream as zeros.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A gzip file reads as what it decompresses to; one cut short gives its
// lines up to where it stops and is an input error.
TEST_F(StatedumpFiles, ReadsGzipFilesWholeOrCutShort) {
  const std::string state = R"({"Gamestate":{}})";
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += state + "\n";
  const std::string compressed = gzipped(lines);
  const Outcome whole = runStatedump({file("lines.gz", compressed)});
  EXPECT_EQ(whole.status, 0) << whole.errors;
  std::string expected;
  for (int i = 0; i < 2000; ++i) expected += emptyState;
  EXPECT_EQ(whole.output, expected);

  // A gzip trailer is 8 bytes, so taking off 12 also removes the last 4 bytes of compressed data.
  const std::string path = file("cut.gz", compressed.substr(0, compressed.size() - 12));
  const Outcome cut = runStatedump({path});
  EXPECT_EQ(cut.status, 1);
  // The line broken off by the cut must not be reported as a bad one.
  EXPECT_EQ(cut.errors.find("not a state"), std::string::npos) << cut.errors;
  EXPECT_NE(cut.errors.find("statedump: reading " + path + ": cut short"), std::string::npos)
      << cut.errors;
  EXPECT_GT(cut.output.size(), 0U);
  // How many lines survive is left open; whatever is printed must be a beginning of the full
  // output.
  EXPECT_EQ(cut.output, expected.substr(0, cut.output.size()));
}

TEST_F(StatedumpFiles, CountsWhatItDoesNotName) {
  std::string lines;
  // Of 25 bad lines the first 20 are named and the other 5 are counted in one message.
  for (int i = 0; i < 25; ++i) lines += "x\n";
  const Outcome run = runStatedump({file("many", lines)});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find(":20: not a state\n"), std::string::npos) << run.errors;
  EXPECT_EQ(run.errors.find(":21: not a state\n"), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find(": 5 more lines were not states\n"), std::string::npos) << run.errors;
}

TEST_F(StatedumpFiles, AMissingFileIsAnErrorButTheOthersAreStillRead) {
  const std::string present = file("present", R"({"Gamestate":{}})");
  const Outcome run = runStatedump({"/nonexistent/lines", present});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, emptyState);
  // The exact match also shows that no summary of bad lines follows, since the readable file has
  // none.
  EXPECT_EQ(run.errors, "statedump: cannot open /nonexistent/lines: No such file or directory\n");
}

TEST(Statedump, AnswersHelpVersionAndABadCommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string output;  // contained in standard output
    std::string errors;  // contained in standard error
  };
  // An empty expected text is found in any output and so checks nothing. The bad option appears
  // twice because a case holds one text for standard error; its status 2 differs from the 1 for
  // bad input.
  for (const Case& c : std::vector<Case>{
           {{"--help"}, 0, "Usage:", ""},
           {{"--version"}, 0, FLYWILD_VERSION, ""},
           {{"--bogus"}, 2, "", "statedump: "},
           {{"--bogus"}, 2, "", "Usage:"},
       }) {
    SCOPED_TRACE(c.arguments.front());
    const Outcome run = runStatedump(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
    EXPECT_NE(run.errors.find(c.errors), std::string::npos) << run.errors;
  }
}

}  // namespace
}  // namespace flywild::statedump
