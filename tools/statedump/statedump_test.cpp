#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/statedump/message_json.hpp"

namespace flywild::statedump {
namespace {

std::string json(const Message& message) {
  std::string out;
  appendMessageJson(out, message);
  return out;
}

TEST(MessageJson, WritesAnEmptyMessage) {
  EXPECT_EQ(json(Message{}), R"({"Gamestate":null,"Messagetype":""})");
}

TEST(MessageJson, WritesEveryRecordInFieldOrder) {
  Message message;
  message.Messagetype = "Gamestate";
  message.Gamestate = std::make_unique<GameState>();
  GameState& state = *message.Gamestate;
  Missile missile;
  missile.Energy = 10;
  missile.Rotation = 3.141592653589793;
  missile.VelocityX = -0.0;
  missile.VelocityY = 1e-7;
  missile.X = 0.1;
  missile.Y = 1e21;
  missile.Id = -9223372036854775807 - 1;
  missile.Owner = 42;
  missile.Type = "NORMAL";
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

TEST(Statedump, PrintsOneLinePerInputLine) {
  const std::filesystem::path input =
      std::filesystem::temp_directory_path() / ("statedump_test_" + std::to_string(::getpid()));
  std::ofstream(input, std::ios::binary)
      << R"({"Gamestate":{"Missiles":[{"Rotation":180,"Type":"MINE"},null],"Others":[],)"
      << R"("You":{"Rotation":180,"Id":3.5}},"messagetype":"Gamestate"})"
      << "\r\n\nnot json\n"
      << R"({"Messagetype":"last"})";
  FILE* pipe = ::popen((std::string(STATEDUMP_BINARY) + " < " + input.string()).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char block[4096];
  for (std::size_t got = 0; (got = std::fread(block, 1, sizeof block, pipe)) > 0;)
    output.append(block, got);
  const int status = ::pclose(pipe);
  std::filesystem::remove(input);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output,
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
}

}  // namespace
}  // namespace flywild::statedump
