#include "bench/harness/gameserver_states.hpp"

#include "support/splitmix.hpp"

#include <charconv>
#include <cstdint>

namespace flywild::bench {
namespace {

// splitmix64 with a fixed seed: every run sends the same bytes.
class Random {
 public:
  std::uint64_t next() { return flywild::splitMix64(state_); }
  // Uniform in [low, high), cut to `decimals` places as a server printing
  // rounded figures would send it.
  double between(double low, double high, int decimals = 3) {
    const double raw = low + (high - low) * flywild::unitInterval(next());
    double scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    return static_cast<double>(static_cast<std::int64_t>(raw * scale)) / scale;
  }

 private:
  std::uint64_t state_ = 0x5EED;
};

struct Body {
  double energy = 1000;
  double rotation = 0;
  double velocityX = 0;
  double velocityY = 0;
  double x = 0;
  double y = 0;
  std::int64_t id = 0;
};

void appendNumber(std::string& out, double value) {
  char digits[32];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void appendBody(std::string& out, const Body& body) {
  out += R"({"Energy":)";
  appendNumber(out, body.energy);
  out += R"(,"Rotation":)";
  appendNumber(out, body.rotation);
  out += R"(,"VelocityX":)";
  appendNumber(out, body.velocityX);
  out += R"(,"VelocityY":)";
  appendNumber(out, body.velocityY);
  out += R"(,"X":)";
  appendNumber(out, body.x);
  out += R"(,"Y":)";
  appendNumber(out, body.y);
  out += R"(,"Id":)";
  out += std::to_string(body.id);
}

std::string missiles(StateShape shape) {
  static constexpr const char* kinds[] = {"NORMAL", "SEEKING", "MINE"};
  Random random;
  std::string out = "[";
  for (int i = 0; i < shape.missiles; ++i) {
    if (i > 0) out += ',';
    const Body body{random.between(100, 1000, 0),
                    random.between(0, 360, 1),
                    random.between(-0.03, 0.03),
                    random.between(-0.03, 0.03),
                    random.between(-1, 1),
                    random.between(-1, 1),
                    1000 + i};
    appendBody(out, body);
    out += R"(,"Owner":)";
    out += std::to_string(2 + static_cast<int>(random.next() % static_cast<unsigned>(shape.ships)));
    out += R"(,"Type":")";
    out += kinds[random.next() % 3];
    out += "\"}";
  }
  out += ']';
  return out;
}

std::string line(const std::string& missileList, const std::string& otherList, const Body& you) {
  std::string out = R"({"Messagetype":"gamestate","Gamestate":{"Missiles":)";
  out += missileList;
  out += R"(,"Others":)";
  out += otherList;
  out += R"(,"You":)";
  appendBody(out, you);
  out += "}}}\n";
  return out;
}

constexpr Body kOwnShip{1000, 0, 0, 0, 0.5, 0.5, 1};

}  // namespace

std::string shapeName(StateShape shape) {
  return "ships" + std::to_string(shape.ships) + "_missiles" + std::to_string(shape.missiles);
}

std::string quietState(StateShape shape) {
  Random random;
  random.next();  // a different stream from the missiles'
  std::string others = "[";
  for (int i = 0; i < shape.ships; ++i) {
    if (i > 0) others += ',';
    const Body body{random.between(500, 1000, 0),
                    random.between(0, 360, 1),
                    random.between(-0.002, 0.002),
                    random.between(-0.002, 0.002),
                    random.between(-0.9, 0.9),
                    random.between(-0.6, -0.25),
                    2 + i};
    appendBody(others, body);
    others += '}';
  }
  others += ']';
  return line(missiles(shape), others, kOwnShip);
}

std::string firingState(StateShape shape) {
  std::string others = "[";
  appendBody(others, Body{1000, 0, 0, 0, -0.5, 0.5, 2});
  others += "}]";
  return line(missiles(shape), others, kOwnShip);
}

}  // namespace flywild::bench
