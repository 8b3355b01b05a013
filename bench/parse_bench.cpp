// Decoding state lines into records, side by side with simdjson's DOM parse
// of the same lines as a yardstick. Each pair reads parse/<lines> and
// simdjson/<lines>; bytes per second are set so the output shows MB/s.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "link/parse.hpp"

namespace {

// A fixed-seed generator (splitmix64), so every run decodes the same lines.
class Random {
 public:
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high).
  double between(double low, double high) {
    return low + (high - low) * static_cast<double>(next() >> 11) * 0x1.0p-53;
  }

 private:
  std::uint64_t state_ = 20261216;
};

// How many decimals the generated numbers keep; 0 keeps every digit, as a
// server printing doubles in full does.
struct Precision {
  int decimals;
};

void appendNumber(std::string& out, double value, Precision precision) {
  if (precision.decimals > 0) {
    const double scale = std::pow(10.0, precision.decimals);
    value = std::round(value * scale) / scale;
  }
  char digits[32];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void appendInteger(std::string& out, std::int64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void appendEntity(std::string& out, Random& random, Precision precision, std::int64_t id) {
  out += R"({"Energy":)";
  appendNumber(out, random.between(0, 100), precision);
  out += R"(,"Rotation":)";
  appendNumber(out, random.between(0, 360), precision);
  out += R"(,"VelocityX":)";
  appendNumber(out, random.between(-0.01, 0.01), precision);
  out += R"(,"VelocityY":)";
  appendNumber(out, random.between(-0.01, 0.01), precision);
  out += R"(,"X":)";
  appendNumber(out, random.between(-1, 1), precision);
  out += R"(,"Y":)";
  appendNumber(out, random.between(-1, 1), precision);
  out += R"(,"Id":)";
  appendInteger(out, id);
}

// One state line as the server writes it: ships, missiles of the three kinds
// and the bot's own ship.
std::string stateLine(int ships, int missiles, Precision precision) {
  static constexpr const char* kinds[] = {"NORMAL", "SEEKING", "MINE"};
  Random random;
  std::string line = R"({"Gamestate":{"Missiles":[)";
  for (int i = 0; i < missiles; ++i) {
    if (i > 0) line += ',';
    appendEntity(line, random, precision, 1000 + i);
    line += R"(,"Owner":)";
    appendInteger(line, static_cast<std::int64_t>(random.next() % ships));
    line += R"(,"Type":")";
    line += kinds[random.next() % 3];
    line += "\"}";
  }
  line += R"(],"Others":[)";
  for (int i = 0; i < ships; ++i) {
    if (i > 0) line += ',';
    appendEntity(line, random, precision, i + 1);
    line += '}';
  }
  line += R"(],"You":)";
  appendEntity(line, random, precision, 0);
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

const std::string smallState = stateLine(10, 50, Precision{4});
const std::string largeState = stateLine(100, 1000, Precision{4});
// Every double printed in full: about 100 KB.
const std::string fullPrecisionState = stateLine(40, 420, Precision{0});

}  // namespace

BENCHMARK_CAPTURE(decodeIntoRecords, ships10_missiles50, smallState)->Name("parse/ships10_missiles50");
BENCHMARK_CAPTURE(simdjsonDom, ships10_missiles50, smallState)->Name("simdjson/ships10_missiles50");
BENCHMARK_CAPTURE(decodeIntoRecords, ships100_missiles1000, largeState)
    ->Name("parse/ships100_missiles1000");
BENCHMARK_CAPTURE(simdjsonDom, ships100_missiles1000, largeState)
    ->Name("simdjson/ships100_missiles1000");
BENCHMARK_CAPTURE(decodeIntoRecords, full_precision_100kb, fullPrecisionState)
    ->Name("parse/full_precision_100kb");
BENCHMARK_CAPTURE(simdjsonDom, full_precision_100kb, fullPrecisionState)
    ->Name("simdjson/full_precision_100kb");

BENCHMARK_MAIN();
