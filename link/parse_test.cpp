#include "link/parse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <boost/json/parse.hpp>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "link/parse_detail.hpp"

namespace flywild {
namespace {

// A compact, exact rendering of a decoded Message for the expectations
// below: fields that hold their zero value are left out (a -0 shows), a
// state reads {M:[missiles] O:[others] Y:you}, and the message type follows
// in quotes, its bytes as they are.
std::string numberText(double value) {
  char digits[32];
  return {digits, std::to_chars(digits, digits + sizeof digits, value).ptr};
}

std::string describe(const Entity& entity, const Missile* missile) {
  std::string out;
  const auto add = [&](std::string_view name, const std::string& value) {
    out += out.empty() ? "" : " ";
    out += name;
    out += ':';
    out += value;
  };
  const auto addDouble = [&](std::string_view name, double value) {
    if (std::bit_cast<std::uint64_t>(value) != 0) add(name, numberText(value));
  };
  addDouble("Energy", entity.Energy);
  addDouble("Rotation", entity.Rotation);
  addDouble("VelocityX", entity.VelocityX);
  addDouble("VelocityY", entity.VelocityY);
  addDouble("X", entity.X);
  addDouble("Y", entity.Y);
  if (entity.Id != 0) add("Id", std::to_string(entity.Id));
  if (missile && missile->Owner != 0) add("Owner", std::to_string(missile->Owner));
  if (missile && !missile->Type.empty()) add("Type", '"' + missile->Type + '"');
  return '{' + out + '}';
}

template <class Record>
std::string describe(const std::optional<Record>& record) {
  if (!record) return "null";
  if constexpr (std::is_same_v<Record, Missile>) {
    return describe(*record, &*record);
  } else {
    return describe(*record, nullptr);
  }
}

template <class Record>
std::string describe(const std::vector<std::optional<Record>>& list) {
  std::string out = "[";
  for (const auto& entry : list) out += (out.size() > 1 ? " " : "") + describe(entry);
  return out + ']';
}

std::string describe(const Message& message) {
  std::string out = "null";
  if (const GameState* state = message.Gamestate.get()) {
    out = "{M:" + describe(state->Missiles) + " O:" + describe(state->Others) +
          " Y:" + describe(state->You) + '}';
  }
  return out + " \"" + message.Messagetype + '"';
}

struct Case {
  std::string line;
  std::string expected;
};

void expectDecodes(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(describe(parse(c.line)), c.expected) << "line: " << c.line;
  }
}

const std::string empty = R"(null "")";
const std::string replacement = "\xEF\xBF\xBD";

TEST(Parse, DecodesAServerStateLine) {
  const Message message = parse(
      R"({"Gamestate":{"Missiles":[{"Energy":10,"Rotation":90,"VelocityX":0.001,"VelocityY":-0.002,)"
      R"("X":0.25,"Y":-0.5,"Id":7,"Owner":3,"Type":"SEEKING"},null],)"
      R"("Others":[{"Energy":5,"Rotation":45,"VelocityX":0,"VelocityY":0,"X":-0.75,"Y":0.125,"Id":3}],)"
      R"("You":{"Energy":100,"Rotation":-90,"VelocityX":0.5,"VelocityY":0,"X":0.1,"Y":0.2,"Id":1}},)"
      R"("Messagetype":"Gamestate"})");
  EXPECT_EQ(describe(message),
            R"({M:[{Energy:10 Rotation:1.5707963267948966 VelocityX:0.001 VelocityY:-0.002 X:0.25 )"
            R"(Y:-0.5 Id:7 Owner:3 Type:"SEEKING"} null] )"
            R"(O:[{Energy:5 Rotation:45 X:-0.75 Y:0.125 Id:3}] )"
            R"(Y:{Energy:100 Rotation:-90 VelocityX:0.5 X:0.1 Y:0.2 Id:1}} "Gamestate")");
}

TEST(Parse, OnlyALineThatIsExactlyOneObjectDecodes) {
  const std::string object = R"({"Gamestate":{},"Messagetype":"ok"})";
  const std::string decoded = R"({M:[] O:[] Y:null} "ok")";
  expectDecodes({
      {object, decoded},
      {" \t\r\n" + object + "\r\n\t ", decoded},
      {object + " x", empty},
      {object + "{}", empty},
      {object + object, empty},
      {object + ",", empty},
      {"[" + object + "]", empty},
      {R"("ok")", empty},
      {"17", empty},
      {"null", empty},
      {"", empty},
      {"   ", empty},
      {"\xEF\xBB\xBF" + object, empty},
      {object + " // comment", empty},
      {R"({"Gamestate":{},"Messagetype":"ok",})", empty},
      {R"({"Gamestate":{},"Messagetype":"ok")", empty},
      {R"({'Gamestate':{},"Messagetype":"ok"})", empty},
      // A fault in a value that is skipped still spoils the line.
      {R"({"Gamestate":{},"Messagetype":"ok","a":01})", empty},
      {R"({"Gamestate":{},"Messagetype":"ok","a":[1,2}})", empty},
      {R"({"Gamestate":{},"Messagetype":"ok","a":NaN})", empty},
      {R"({"Gamestate":{},"Messagetype":"ok","a":"\x"})", empty},
      {R"({"Gamestate":{},"Messagetype":"ok","a":"\u12"})", empty},
      {"{\"Gamestate\":{},\"Messagetype\":\"o\tk\"}", empty},
      {std::string("{\"Gamestate\":{},\"Messagetype\":\"ok\0\"}", 36), empty},
      // Well-formed lines the parser alone would reject, and one that stays
      // faulty after they are rewritten.
      {R"({"Gamestate":{},"Messagetype":"ok","a":1e99999999999})", decoded},
      {R"({"Gamestate":{},"Messagetype":"ok","a":"\ud800"})", decoded},
      {R"({"Gamestate":{},"Messagetype":"ok","a":"\ud800"} x)", empty},
  });
}

TEST(Parse, DeepNestingIsRejectedWithoutExhaustingTheStack) {
  EXPECT_EQ(describe(parse(std::string(1'000'000, '['))), empty);
  EXPECT_EQ(describe(parse(std::string(1'000'000, '[') + std::string(1'000'000, ']'))), empty);
  EXPECT_EQ(describe(parse(std::string(1'000'000, '{'))), empty);
  const int depth = 9000;
  EXPECT_EQ(describe(parse(R"({"a":)" + std::string(depth, '[') + std::string(depth, ']') +
                           R"(,"Messagetype":"deep"})")),
            R"(null "deep")");
}

TEST(Parse, KeysMatchTheirFieldIgnoringLetterCase) {
  expectDecodes({
      {R"({"gamestate":{},"MESSAGETYPE":"t"})", R"({M:[] O:[] Y:null} "t")"},
      {R"({"GameState":{"missiles":[{"energy":1,"ROTATION":180,"velocityx":2,"VELOCITYY":3,)"
       R"("x":4,"y":5,"iD":6,"OWNER":7,"tYPE":"a"}],"OTHERS":[{"X":1}],"yOu":{"Y":2}}})",
       R"({M:[{Energy:1 Rotation:3.141592653589793 VelocityX:2 VelocityY:3 X:4 Y:5 Id:6 Owner:7 )"
       R"(Type:"a"}] O:[{X:1}] Y:{Y:2}} "")"},
      // Keys are compared after their escapes are decoded.
      {R"({"Gamestate":{"\u0059ou":{"\u0058":1}},"Messag\u0065type":"t"})",
       R"({M:[] O:[] Y:{X:1}} "t")"},
      // U+017F, the long s, is a case variant of s.
      {R"({"Gamestate":{"Mi\u017f\u017fileS":[{}]}})", R"({M:[{}] O:[] Y:null} "")"},
      {"{\"Game\xC5\xBFtate\":{}}", R"({M:[] O:[] Y:null} "")"},
      // Near misses name no field.
      {R"({"Gamestate ":{},"Game_state":{},"Gamestat":{},"Gamestates":{},"Messagetype":"t"})",
       R"(null "t")"},
      {R"({"Gamestate":{"You":{"\u0130d":1,"I\u0131":1,"XX":1,"X\u0000":1}}})",
       R"({M:[] O:[] Y:{}} "")"},
      // A key names a field of its own record only.
      {R"({"You":{},"X":1,"Type":"a","Gamestate":{"Messagetype":"b","X":1}})",
       R"({M:[] O:[] Y:null} "")"},
      {R"({"Gamestate":{"You":{"Owner":1,"Type":"a","X":2}}})", R"({M:[] O:[] Y:{X:2}} "")"},
      // Unknown keys are skipped with their values, however nested.
      {R"({"a":{"Gamestate":{"You":{}}},"b":[{"Messagetype":"no"},[[null]]],"Messagetype":"yes"})",
       R"(null "yes")"},
  });
}

TEST(Parse, NumbersFillAFieldOnlyWhenTheyFitItsType) {
  struct NumberCase {
    std::string text;
    double x;         // 5 when the number does not fit a double field
    std::int64_t id;  // 5 when it does not fit an integer field
  };
  const std::string zeros400(400, '0');
  const NumberCase cases[] = {
      {"1", 1, 1},
      {"-0", -0.0, 0},
      {"3.5", 3.5, 5},
      {"1.0", 1, 5},
      {"1e2", 100, 5},
      {"1E+2", 100, 5},
      {"0.1", 0.1, 5},
      // The parser's own conversion of these is a unit in the last place off.
      {"0.36130268965844164", 0.36130268965844164, 5},
      {"9.7837102108038887E-01", 0.97837102108038887, 5},
      {"9007199254740993", 9007199254740992.0, 9007199254740993},
      {"9223372036854775807", 9223372036854775807.0, INT64_MAX},
      {"-9223372036854775808", -9223372036854775808.0, INT64_MIN},
      {"9223372036854775808", 9223372036854775808.0, 5},
      {"-9223372036854775809", -9223372036854775808.0, 5},
      {"99999999999999999999", 1e20, 5},
      {"1.7976931348623157e308", 1.7976931348623157e308, 5},
      {"1.7976931348623159e308", 5, 5},
      {"1e400", 5, 5},
      {"-1e400", 5, 5},
      {"4.9e-324", 4.9e-324, 5},
      {"1e-400", 0.0, 5},
      {"-1e-400", -0.0, 5},
      {"0." + zeros400 + "1", 0.0, 5},
      {"1" + zeros400, 5, 5},
      {"1e2147483647", 5, 5},
      {"1e99999999999", 5, 5},
      {"-1e-99999999999", -0.0, 5},
      {"0e99999999999", 0.0, 5},
      {"1e0000000000000000002", 100, 5},
      {R"("1")", 5, 5},
      {"true", 5, 5},
      {"null", 5, 5},
      {"{}", 5, 5},
      {"[1]", 5, 5},
  };
  for (const NumberCase& c : cases) {
    // Each field first holds 5; a number that does not fit leaves it there.
    const Message message =
        parse(R"({"Gamestate":{"You":{"X":5,"Id":5,"X":)" + c.text + R"(,"Id":)" + c.text + "}}}");
    ASSERT_TRUE(message.Gamestate && message.Gamestate->You) << c.text;
    const Player& you = *message.Gamestate->You;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(you.X), std::bit_cast<std::uint64_t>(c.x))
        << c.text << " gave X " << you.X;
    EXPECT_EQ(you.Id, c.id) << c.text;
  }
}

// Random decimals of 2 to 16 digits with a point and no exponent, at most
// longest characters each, either sign, some with an integer part of 0,
// separated by commas.
std::string randomDecimals(std::size_t count, unsigned longest, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uint64_t bits = 0;  // digits are drawn four bits at a time
  int bitsLeft = 0;
  const auto digit = [&](int lowest) {
    for (;;) {
      if (bitsLeft == 0) {
        bits = random();
        bitsLeft = 16;
      }
      const auto draw = static_cast<int>(bits & 15);
      bits >>= 4;
      --bitsLeft;
      if (draw >= lowest && draw <= 9) return static_cast<char>('0' + draw);
    }
  };
  std::string text;
  for (std::size_t n = 0; n < count;) {
    const std::uint64_t draw = random();
    const auto digits = static_cast<unsigned>(2 + draw % 15);
    const auto integerDigits = static_cast<unsigned>(1 + (draw >> 8) % (digits - 1));
    const bool negative = (draw >> 16) & 1;
    if (digits + 1 + (negative ? 1 : 0) > longest) continue;
    if (n++ > 0) text += ',';
    if (negative) text += '-';
    if (((draw >> 17) & 3) == 0) {
      text += '0';
    } else {
      text += digit(1);
      for (unsigned d = 1; d < integerDigits; ++d) text += digit(0);
    }
    text += '.';
    for (unsigned d = integerDigits; d < digits; ++d) text += digit(0);
  }
  return text;
}

// Each number of a comma-separated list as std::from_chars reads it.
std::vector<double> readWithFromChars(std::string_view list) {
  std::vector<double> values;
  const char* at = list.data();
  const char* const end = list.data() + list.size();
  while (at < end) {
    double value = 0;
    at = std::from_chars(at, end, value).ptr + 1;
    values.push_back(value);
  }
  return values;
}

bool sameDouble(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Short decimals (up to 15 digits and a point, no exponent) take the value
// the JSON parser computed itself, which holds only for the parser version
// the build accepts (link/CMakeLists.txt). Two million random ones go
// through the parser as the library builds it (quick even in a sanitized
// build), and a sample of short and longer ones through the decoder.
TEST(Parse, ShortDecimalsReadAsFromChars) {
  constexpr unsigned kLongestShortDecimal = 16;  // as the decoder's test for one
  const std::string numbers = randomDecimals(2'000'000, kLongestShortDecimal, 20261216);
  const std::vector<double> expected = readWithFromChars(numbers);
  const boost::json::array parsed = boost::json::parse("[" + numbers + "]").as_array();
  ASSERT_EQ(parsed.size(), expected.size());
  int mismatches = 0;
  for (std::size_t i = 0; i < parsed.size() && mismatches < 10; ++i) {
    if (!sameDouble(parsed[i].as_double(), expected[i])) {
      ++mismatches;
      ADD_FAILURE() << "number " << i << ": " << numberText(expected[i]) << " read as "
                    << numberText(parsed[i].as_double());
    }
  }

  const std::string sample = randomDecimals(20'000, kLongestShortDecimal + 2, 17);
  const std::vector<double> sampleExpected = readWithFromChars(sample);
  std::string line = R"({"Gamestate":{"Others":[)";
  for (std::size_t start = 0; start < sample.size();) {
    const std::size_t end = std::min(sample.find(',', start), sample.size());
    line += start == 0 ? R"({"X":)" : R"(,{"X":)";
    line.append(sample, start, end - start);
    line += '}';
    start = end + 1;
  }
  line += "]}}";
  const Message message = parse(line);
  ASSERT_TRUE(message.Gamestate);
  const auto& ships = message.Gamestate->Others;
  ASSERT_EQ(ships.size(), sampleExpected.size());
  for (std::size_t i = 0; i < ships.size() && mismatches < 10; ++i) {
    if (!sameDouble(ships[i]->X, sampleExpected[i])) {
      ++mismatches;
      ADD_FAILURE() << "decoded number " << i << ": " << numberText(sampleExpected[i])
                    << " read as " << numberText(ships[i]->X);
    }
  }
}

TEST(Parse, ASkippedFieldLeavesTheRestOfItsRecordDecoded) {
  expectDecodes({
      {R"({"Gamestate":{"You":{"Energy":1,"Id":3.5,"X":1e400,"Y":2}}})",
       R"({M:[] O:[] Y:{Energy:1 Y:2}} "")"},
      {R"({"Gamestate":{"Missiles":[{"Owner":1.5,"Type":7,"Id":99999999999999999999,"X":3}]}})",
       R"({M:[{X:3}] O:[] Y:null} "")"},
  });
}

TEST(Parse, AValueOfTheWrongKindIsSkipped) {
  expectDecodes({
      {R"({"Gamestate":5})", empty},
      {R"({"Gamestate":"state","Messagetype":1})", empty},
      {R"({"Gamestate":[{"You":{}}],"Messagetype":{"a":"b"}})", empty},
      {R"({"Gamestate":{"You":[],"Missiles":{},"Others":"x"}})", R"({M:[] O:[] Y:null} "")"},
      {R"({"Gamestate":{"You":true,"Missiles":1,"Others":false}})", R"({M:[] O:[] Y:null} "")"},
      // A list entry that is not an object is an absent entry.
      {R"({"Gamestate":{"Missiles":[null,1,"a",true,[],[{"X":1}],{}],"Others":[[],null,{"X":2}]}})",
       R"({M:[null null null null null null {}] O:[null null {X:2}] Y:null} "")"},
  });
}

TEST(Parse, TheLastOfSeveralKeysForOneFieldWinsWhole) {
  expectDecodes({
      {R"({"Messagetype":"a","messagetype":"b"})", R"(null "b")"},
      {R"({"Messagetype":"a","Messagetype":5})", R"(null "a")"},
      {R"({"Messagetype":"a","Messagetype":null})", R"(null "a")"},
      // A later object is a fresh record: nothing of the earlier one remains.
      {R"({"Gamestate":{"You":{"X":1}},"gamestate":{"Others":[]}})", R"({M:[] O:[] Y:null} "")"},
      {R"({"Gamestate":{"You":{"X":1,"Y":1},"you":{"Y":2}}})", R"({M:[] O:[] Y:{Y:2}} "")"},
      {R"({"Gamestate":{"You":{"X":1}},"Gamestate":null})", empty},
      {R"({"Gamestate":{"You":{"X":1}},"Gamestate":[]})", R"({M:[] O:[] Y:{X:1}} "")"},
      {R"({"Gamestate":{"You":{"X":1},"You":null}})", R"({M:[] O:[] Y:null} "")"},
      {R"({"Gamestate":{"You":{"X":1},"You":5}})", R"({M:[] O:[] Y:{X:1}} "")"},
      // A later list replaces the earlier one; null empties it.
      {R"({"Gamestate":{"Missiles":[{"X":1},{"X":2}],"missiles":[{"Y":3}]}})",
       R"({M:[{Y:3}] O:[] Y:null} "")"},
      {R"({"Gamestate":{"Others":[{"X":1},{"X":2}],"others":[]}})", R"({M:[] O:[] Y:null} "")"},
      {R"({"Gamestate":{"Others":[{"X":1}],"Others":null}})", R"({M:[] O:[] Y:null} "")"},
      {R"({"Gamestate":{"Missiles":[{"X":1}],"Missiles":"x","Missiles":{}}})",
       R"({M:[{X:1}] O:[] Y:null} "")"},
      // Within a record.
      {R"({"Gamestate":{"Missiles":[{"X":1,"x":2,"Type":"a","TYPE":1,"Id":1,"Id":2.5,"Y":1,"Y":null}]}})",
       R"({M:[{X:2 Y:1 Id:1 Type:"a"}] O:[] Y:null} "")"},
  });
}

TEST(Parse, TextReadsUnpairedSurrogatesAndInvalidUtf8AsReplacementCharacters) {
  const auto typed = [](const std::string& text) { return "null \"" + text + '"'; };
  const std::string r = replacement;
  expectDecodes({
      {R"({"Messagetype":"a\ud800b"})", typed("a" + r + "b")},
      {R"({"Messagetype":"\udc00"})", typed(r)},
      {R"({"Messagetype":"\uDBFF"})", typed(r)},
      {R"({"Messagetype":"\ud83d\ude00"})", typed("\xF0\x9F\x98\x80")},
      {R"({"Messagetype":"\ud800\ud800\udc00"})", typed(r + "\xF0\x90\x80\x80")},
      {R"({"Messagetype":"\udc00\ud800"})", typed(r + r)},
      {R"({"Messagetype":"\ud800\u0041"})", typed(r + "A")},
      // An escaped backslash followed by u is no escape.
      {R"({"Messagetype":"\\ud800"})", typed(R"(\ud800)")},
      {R"({"Messagetype":"\\\ud800"})", typed("\\" + r)},
      {R"({"\ud800":1,"Messagetype":"k"})", typed("k")},
      {R"({"Messagetype":"\u00e9\u0000\"\/"})", typed("\xC3\xA9" + std::string(1, '\0') + "\"/")},
      // Each maximal ill-formed subpart is one replacement character.
      {"{\"Messagetype\":\"a\xFF"
       "b\"}",
       typed("a" + r + "b")},
      {"{\"Messagetype\":\"\xE2\x82x\"}", typed(r + "x")},
      {"{\"Messagetype\":\"\xF0\x9F\x98\"}", typed(r)},
      {"{\"Messagetype\":\"\xED\xA0\x80\"}", typed(r + r + r)},
      {"{\"Messagetype\":\"\xC0\xAF\"}", typed(r + r)},
      {"{\"Messagetype\":\"\xF4\x90\x80\x80\"}", typed(r + r + r + r)},
      {"{\"Messagetype\":\"\x80\xC3\xA9\"}", typed(r + "\xC3\xA9")},
      {"{\"Gamestate\":{\"Missiles\":[{\"Type\":\"N\xC3 \"}]}}",
       "{M:[{Type:\"N" + r + " \"}] O:[] Y:null} \"\""},
  });
}

TEST(Parse, LongEscapedTextArrivesWhole) {
  std::string escaped;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    escaped += R"(ab\u00e9\ud800\n)";
    expected += "ab\xC3\xA9" + replacement + "\n";
  }
  const Message message =
      parse(R"({"Gamestate":{"Missiles":[{"Type":")" + escaped + R"("}]},"Messagetype":")" +
            escaped + R"(","a)" + escaped + R"(":1})");
  EXPECT_EQ(message.Messagetype, expected);
  ASSERT_TRUE(message.Gamestate);
  ASSERT_EQ(message.Gamestate->Missiles.size(), 1u);
  EXPECT_EQ(message.Gamestate->Missiles[0]->Type, expected);
}

TEST(Parse, MissileHeadingsTurnFromDegreesToRadians) {
  expectDecodes({
      {R"({"Gamestate":{"Missiles":[{"Rotation":180},null,{"Rotation":-90},{"Rotation":-0}],)"
       R"("Others":[{"Rotation":180}],"You":{"Rotation":180}}})",
       R"({M:[{Rotation:3.141592653589793} null {Rotation:-1.5707963267948966} {Rotation:-0}] )"
       R"(O:[{Rotation:180}] Y:{Rotation:180}} "")"},
      // Only the list that remains is converted, once.
      {R"({"Gamestate":{"Missiles":[{"Rotation":180}],"Missiles":[{"Rotation":90}]}})",
       R"({M:[{Rotation:1.5707963267948966}] O:[] Y:null} "")"},
  });
}

// The server's lines go the direct way, and lines just outside its form go
// the general way; either way the records are those the general parser
// alone makes, bit for bit.
TEST(Parse, TheServersFormIsReadDirectlyAndAsTheGeneralParserReadsIt) {
  struct Way {
    std::string line;
    bool direct;
  };
  const std::string ship = R"({"Energy":87,"Rotation":1.5707963267948966,"VelocityX":-0.0012,)"
                           R"("VelocityY":1.5E-3,"X":-4.5213378163417365e-1,"Y":0,"Id":7})";
  const std::string missile = R"({"Energy":3,"Rotation":359.9,"VelocityX":0,"VelocityY":-0,)"
                              R"("X":0.1,"Y":-0.1,"Id":1001,"Owner":7,"Type":"MINE"})";
  const auto state = [&](const std::string& you) {
    return R"({"Messagetype":"gamestate","Tick":12,"Gamestate":{"Missiles":[)" + missile +
           R"(,null],"Others":[)" + ship + "," + ship + R"(],"You":)" + you + "}}";
  };
  const Way ways[] = {
      {state(ship), true},
      {state("null"), true},
      {" \t" + state(ship) + " \r\n", true},
      {R"({"Gamestate":{"You":{"Id":7,"Owner":1,"Name":"x","Alive":true}}})", true},
      {R"({})", true},
      // Text long enough to be scanned sixteen bytes at a time.
      {"{\"Messagetype\":\"gamestate of a rather long name, ~ and DEL\x7f\",\"Tick\":1}", true},
      {R"({"Messagetype":"gamestate of a rather\u0020long name","Tick":1})", false},
      {"{\"Messagetype\":\"gamestate of a r\xC3\xA4ther long name\",\"Tick\":1}", false},
      {"{\"Messagetype\":\"gamestate of a rather long\tname\",\"Tick\":1}", false},
      // Out of the form: another spelling, another kind, an escape, a
      // container where a scalar is skipped, an integer too long for it,
      // a number too large, a malformed number, the line not ending there.
      {R"({"Gamestate":{"You":{"energy":1}}})", false},
      {R"({"Gamestate":{"You":{"Energy":"1"}}})", false},
      {R"({"Messagetype":"a\u0062"})", false},
      {R"({"Tick":[1],"Messagetype":"a"})", false},
      {R"({"Gamestate":{"You":{"Id":1234567890123456789}}})", false},
      {R"({"Gamestate":{"You":{"X":1e400}}})", false},
      {R"({"Gamestate":{"You":{"X":01}}})", false},
      {R"({"Gamestate":{"You":{"X":1.}}})", false},
      {R"({"Gamestate":{"You":{"X":1}}})"
       "}",
       false},
      {R"({"Gamestate":{"You":{"X":1}})", false},
      {R"({"Gamestate":{"You":{}}}{})", false},
  };
  for (const Way& way : ways) {
    Message direct;
    EXPECT_EQ(parse_detail::decodeServerForm(way.line, direct), way.direct) << way.line;
    const Message general = parse_detail::parseAnyForm(way.line);
    EXPECT_TRUE(parse_detail::sameDecoding(parse(way.line), general))
        << way.line << "\n decodes as " << describe(parse(way.line)) << "\n generally as "
        << describe(general);
  }
}

}  // namespace
}  // namespace flywild
