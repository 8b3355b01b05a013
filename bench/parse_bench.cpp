// Decoding state lines into records, side by side with simdjson's DOM parse
// of the same lines as a yardstick. Each triple reads parse/<lines> (the
// decoder), general/<lines> (the decoder's general path alone, which every
// line took before the direct reader of the server's form) and
// simdjson/<lines>; bytes per second are set so the output shows MB/s.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "link/parse.hpp"
#include "link/parse_detail.hpp"
#include "support/random/splitmix.hpp"

namespace {

// A fixed-seed generator (splitmix64), so every run decodes the same lines.
class Random {
 public:
  std::uint64_t next() { return flywild::splitMix64(state_); }
  // Uniform in [low, high).
  double between(double low, double high) {
    return low + (high - low) * flywild::unitInterval(next());
  }

 private:
  std::uint64_t state_ = 20261216;
};

// How the generated numbers are written.
enum class Style {
  Rounded,        // a few decimals: "Energy":87,"X":0.4521
  FullPrecision,  // every double in full, shortest round trip: 0.45213378163417365
  Exponent,       // in full with an exponent, as Boost's serializer writes: 4.5213378163417365E-1
};

void appendNumber(std::string& out, double value, int decimals, Style style) {
  if (style == Style::Exponent) {
    out += boost::json::serialize(boost::json::value(value));
    return;
  }
  if (style == Style::Rounded) {
    const double scale = std::pow(10.0, decimals);
    value = std::round(value * scale) / scale;
  }
  char digits[32];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void appendInteger(std::string& out, std::int64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void appendEntity(std::string& out, Random& random, Style style, std::int64_t id) {
  out += R"({"Energy":)";
  appendNumber(out, random.between(0, 100), 0, style);
  out += R"(,"Rotation":)";
  appendNumber(out, random.between(0, 360), 1, style);
  out += R"(,"VelocityX":)";
  appendNumber(out, random.between(-0.01, 0.01), 4, style);
  out += R"(,"VelocityY":)";
  appendNumber(out, random.between(-0.01, 0.01), 4, style);
  out += R"(,"X":)";
  appendNumber(out, random.between(-1, 1), 4, style);
  out += R"(,"Y":)";
  appendNumber(out, random.between(-1, 1), 4, style);
  out += R"(,"Id":)";
  appendInteger(out, id);
}

// One state line as the server writes it: ships, missiles of the three kinds
// and the bot's own ship.
std::string stateLine(int ships, int missiles, Style style) {
  static constexpr const char* kinds[] = {"NORMAL", "SEEKING", "MINE"};
  Random random;
  std::string line = R"({"Gamestate":{"Missiles":[)";
  for (int i = 0; i < missiles; ++i) {
    if (i > 0) line += ',';
    appendEntity(line, random, style, 1000 + i);
    line += R"(,"Owner":)";
    appendInteger(line, static_cast<std::int64_t>(random.next() % ships));
    line += R"(,"Type":")";
    line += kinds[random.next() % 3];
    line += "\"}";
  }
  line += R"(],"Others":[)";
  for (int i = 0; i < ships; ++i) {
    if (i > 0) line += ',';
    appendEntity(line, random, style, i + 1);
    line += '}';
  }
  line += R"(],"You":)";
  appendEntity(line, random, style, 0);
  line += R"(}},"Messagetype":"Gamestate"})";
  return line;
}

void decodeIntoRecords(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    flywild::Message message = flywild::parse(line);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  state.counters["line_bytes"] = static_cast<double>(line.size());
}

void decodeGenerally(benchmark::State& state, const std::string& line) {
  for (auto _ : state) {
    flywild::Message message = flywild::parse_detail::parseAnyForm(line);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  state.counters["line_bytes"] = static_cast<double>(line.size());
}

void simdjsonDom(benchmark::State& state, const std::string& line) {
  const simdjson::padded_string padded(line);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element document;
    if (parser.parse(padded).get(document) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson rejects the line");
      break;
    }
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  state.counters["line_bytes"] = static_cast<double>(line.size());
}

const std::string smallState = stateLine(10, 50, Style::Rounded);
const std::string largeState = stateLine(100, 1000, Style::Rounded);
// About 100 KB each.
const std::string fullPrecisionState = stateLine(40, 420, Style::FullPrecision);
const std::string exponentState = stateLine(40, 420, Style::Exponent);

// Registers parse/<name>, general/<name> and simdjson/<name> on the same line.
void registerPair(const char* name, const std::string& line) {
  benchmark::RegisterBenchmark((std::string("parse/") + name).c_str(), decodeIntoRecords, line);
  benchmark::RegisterBenchmark((std::string("general/") + name).c_str(), decodeGenerally, line);
  benchmark::RegisterBenchmark((std::string("simdjson/") + name).c_str(), simdjsonDom, line);
}

}  // namespace

int main(int argc, char** argv) {
  registerPair("ships10_missiles50", smallState);
  registerPair("ships100_missiles1000", largeState);
  registerPair("full_precision_100kb", fullPrecisionState);
  registerPair("exponent_notation_100kb", exponentState);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
