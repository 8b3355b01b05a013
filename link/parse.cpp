#include "link/parse.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "link/json_number.hpp"
#include "link/json_repair.hpp"
#include "link/json_utf8.hpp"

namespace flywild {
namespace {

// Missile headings arrive in degrees.
constexpr double degreesToRadians = 0.017453292519943295;

// Deeper documents are rejected: the parser descends recursively.
constexpr std::size_t maximumNesting = 10000;

// The records' fields, as named by the keys of the server's JSON.
enum class Field : std::uint8_t {
  None,  // a key of no field: its value is skipped
  Gamestate,
  Messagetype,
  Missiles,
  Others,
  You,
  Energy,
  Rotation,
  VelocityX,
  VelocityY,
  X,
  Y,
  Id,
  Owner,
  Type,
};

struct FieldName {
  std::string_view name;
  Field field;
};

constexpr FieldName messageFields[] = {
    {"Gamestate", Field::Gamestate},
    {"Messagetype", Field::Messagetype},
};
constexpr FieldName gameStateFields[] = {
    {"Missiles", Field::Missiles},
    {"Others", Field::Others},
    {"You", Field::You},
};
constexpr FieldName missileFields[] = {
    {"X", Field::X},
    {"Y", Field::Y},
    {"VelocityX", Field::VelocityX},
    {"VelocityY", Field::VelocityY},
    {"Rotation", Field::Rotation},
    {"Energy", Field::Energy},
    {"Id", Field::Id},
    {"Owner", Field::Owner},
    {"Type", Field::Type},
};
// A ship has the missile's fields but its last two.
constexpr std::span<const FieldName> shipFields(missileFields, std::size(missileFields) - 2);

// Whether key names the field called name when letter case is ignored.
// Besides the ASCII letters, the only characters whose simple case folding
// is an ASCII letter count too: U+017F (long s) for s, U+212A (Kelvin) for k.
bool namesField(std::string_view key, std::string_view name) {
  if (key.size() < name.size()) return false;
  std::size_t at = 0;
  for (const char letter : name) {
    if (at == key.size()) return false;
    const int lower = letter | 0x20;
    if ((key[at] | 0x20) == lower) {
      ++at;
    } else if (lower == 's' && key.substr(at, 2) == "\xC5\xBF") {
      at += 2;
    } else if (lower == 'k' && key.substr(at, 3) == "\xE2\x84\xAA") {
      at += 3;
    } else {
      return false;
    }
  }
  return at == key.size();
}

// No two fields of one record are equal when case is ignored, so the field
// whose name equals the key is also the only one equal ignoring case.
Field fieldNamed(std::string_view key, std::span<const FieldName> fields) {
  for (const FieldName& field : fields) {
    if (namesField(key, field.name)) return field.field;
  }
  return Field::None;
}

double Entity::*doubleField(Field field) {
  switch (field) {
    case Field::Energy: return &Entity::Energy;
    case Field::Rotation: return &Entity::Rotation;
    case Field::VelocityX: return &Entity::VelocityX;
    case Field::VelocityY: return &Entity::VelocityY;
    case Field::X: return &Entity::X;
    case Field::Y: return &Entity::Y;
    default: return nullptr;
  }
}

// The JSON containers the decoder is inside of, outermost first. Containers
// that fill no record are skipped and do not appear here.
enum class Frame : std::uint8_t { Message, Gamestate, MissileList, ShipList, Missile, Ship };

// The SAX handler: fills a Message as the parser reports the line's tokens.
// What a value fills depends on the innermost frame and, inside an object,
// the field its key named. Values that fill nothing are skipped whole.
class Decoder {
 public:
  static constexpr std::size_t max_array_size = -1;
  static constexpr std::size_t max_object_size = -1;
  static constexpr std::size_t max_string_size = -1;
  static constexpr std::size_t max_key_size = -1;

  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  explicit Decoder(Message& message) : message_(message) {}

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  bool on_object_begin(error_code&) {
    if (skipping_ > 0) {
      ++skipping_;
    } else if (depth_ == 0) {
      push(Frame::Message);
    } else if (inList()) {
      beginEntry();
    } else if (pending_ == Field::Gamestate) {
      message_.Gamestate = std::make_unique<GameState>();
      state_ = message_.Gamestate.get();
      push(Frame::Gamestate);
    } else if (pending_ == Field::You) {
      entity_ = &state_->You.emplace();
      push(Frame::Ship);
    } else {
      skipping_ = 1;
    }
    return true;
  }

  bool on_object_end(std::size_t, error_code&) {
    leave();
    return true;
  }

  bool on_array_begin(error_code&) {
    if (skipping_ > 0) {
      ++skipping_;
    } else if (depth_ == 0) {
      skipping_ = 1;
    } else if (inList()) {
      addAbsentEntry();
      skipping_ = 1;
    } else if (pending_ == Field::Missiles) {
      state_->Missiles.clear();
      push(Frame::MissileList);
    } else if (pending_ == Field::Others) {
      state_->Others.clear();
      push(Frame::ShipList);
    } else {
      skipping_ = 1;
    }
    return true;
  }

  bool on_array_end(std::size_t, error_code&) {
    leave();
    return true;
  }

  bool on_key_part(string_view piece, std::size_t, error_code&) {
    if (skipping_ == 0) key_.append(piece.data(), piece.size());
    return true;
  }

  bool on_key(string_view piece, std::size_t, error_code&) {
    if (skipping_ > 0) return true;
    if (key_.empty()) {
      pending_ = fieldNamed({piece.data(), piece.size()}, fieldsOf(frames_[depth_ - 1]));
    } else {
      key_.append(piece.data(), piece.size());
      pending_ = fieldNamed(key_, fieldsOf(frames_[depth_ - 1]));
      key_.clear();
    }
    return true;
  }

  bool on_string_part(string_view piece, std::size_t, error_code&) {
    if (textTarget() != nullptr) text_.append(piece.data(), piece.size());
    return true;
  }

  bool on_string(string_view piece, std::size_t, error_code&) {
    if (std::string* target = textTarget()) {
      target->clear();
      if (text_.empty()) {
        json::appendReplacingInvalidUtf8(*target, {piece.data(), piece.size()});
      } else {
        text_.append(piece.data(), piece.size());
        json::appendReplacingInvalidUtf8(*target, text_);
        text_.clear();
      }
    } else {
      scalar();
    }
    return true;
  }

  bool on_number_part(string_view piece, error_code&) {
    if (skipping_ == 0) number_.append(piece.data(), piece.size());
    return true;
  }

  bool on_int64(std::int64_t value, string_view rest, error_code&) {
    // Integers up to 2^53 convert exactly; zero may be "-0".
    constexpr std::int64_t exact = std::int64_t{1} << 53;
    if (value != 0 && value >= -exact && value <= exact && number_.empty()) {
      number({rest.data(), rest.size()}, static_cast<double>(value));
    } else {
      number({rest.data(), rest.size()}, std::nullopt);
    }
    return true;
  }

  bool on_uint64(std::uint64_t, string_view rest, error_code&) {
    number({rest.data(), rest.size()}, std::nullopt);
    return true;
  }

  bool on_double(double, string_view rest, error_code&) {
    number({rest.data(), rest.size()}, std::nullopt);
    return true;
  }

  bool on_bool(bool, error_code&) {
    scalar();
    return true;
  }

  bool on_null(error_code&) {
    if (skipping_ > 0 || depth_ == 0) return true;
    if (inList()) {
      addAbsentEntry();
    } else if (pending_ == Field::Gamestate) {
      message_.Gamestate.reset();
    } else if (pending_ == Field::You) {
      state_->You.reset();
    } else if (pending_ == Field::Missiles) {
      state_->Missiles.clear();
    } else if (pending_ == Field::Others) {
      state_->Others.clear();
    }
    return true;
  }

 private:
  // Frames nest at most this deep: message, state, list, entry.
  static constexpr int maximumFrames = 4;

  static std::span<const FieldName> fieldsOf(Frame frame) {
    switch (frame) {
      case Frame::Message: return messageFields;
      case Frame::Gamestate: return gameStateFields;
      case Frame::Missile: return missileFields;
      case Frame::Ship: return shipFields;
      default: return {};
    }
  }

  void push(Frame frame) { frames_[depth_++] = frame; }

  void leave() {
    if (skipping_ > 0) {
      --skipping_;
    } else {
      --depth_;
    }
  }

  bool inList() const {
    const Frame frame = frames_[depth_ - 1];
    return frame == Frame::MissileList || frame == Frame::ShipList;
  }

  void beginEntry() {
    if (frames_[depth_ - 1] == Frame::MissileList) {
      missile_ = &state_->Missiles.emplace_back(std::in_place).value();
      entity_ = missile_;
      push(Frame::Missile);
    } else {
      entity_ = &state_->Others.emplace_back(std::in_place).value();
      push(Frame::Ship);
    }
  }

  // A list entry that is not an object is an absent entry.
  void addAbsentEntry() {
    if (frames_[depth_ - 1] == Frame::MissileList) {
      state_->Missiles.emplace_back();
    } else {
      state_->Others.emplace_back();
    }
  }

  // A value that fills no text field: a list entry it makes absent; any
  // field it leaves as it was.
  void scalar() {
    if (skipping_ == 0 && depth_ > 0 && inList()) addAbsentEntry();
  }

  // The text field the string being read goes to, if any.
  std::string* textTarget() {
    if (skipping_ > 0 || depth_ == 0 || inList()) return nullptr;
    if (pending_ == Field::Messagetype) return &message_.Messagetype;
    if (pending_ == Field::Type) return &missile_->Type;
    return nullptr;
  }

  // A number whose last piece of text is rest; exact is its value when the
  // parser already gave it exactly.
  void number(std::string_view rest, std::optional<double> exact) {
    if (skipping_ > 0 || depth_ == 0) {
      number_.clear();
      return;
    }
    if (inList()) {
      addAbsentEntry();
      number_.clear();
      return;
    }
    std::string_view text = rest;
    if (!number_.empty()) {
      number_.append(rest);
      text = number_;
    }
    if (const auto field = doubleField(pending_)) {
      if (const std::optional<double> value = exact ? exact : json::readDouble(text)) {
        entity_->*field = *value;
      }
    } else if (pending_ == Field::Id) {
      if (const auto value = json::readInteger(text)) entity_->Id = *value;
    } else if (pending_ == Field::Owner) {
      if (const auto value = json::readInteger(text)) missile_->Owner = *value;
    }
    number_.clear();
  }

  Message& message_;
  Frame frames_[maximumFrames] = {};
  int depth_ = 0;              // frames in use
  std::size_t skipping_ = 0;   // open containers of a value being skipped
  Field pending_ = Field::None;  // the field the next value of an object fills
  GameState* state_ = nullptr;   // the state being filled
  Entity* entity_ = nullptr;     // the ship or missile being filled
  Missile* missile_ = nullptr;   // the missile being filled
  std::string key_;     // a key that arrives in pieces
  std::string text_;    // a string that arrives in pieces
  std::string number_;  // a number that arrives in pieces
};

// Decodes text into message; returns whether text is exactly one well-formed
// JSON value. The message holds arbitrary partial content when it is not.
bool decodeInto(std::string_view text, Message& message) {
  if (text.empty()) return false;
  boost::json::parse_options options;
  options.max_depth = maximumNesting;
  options.allow_invalid_utf8 = true;
  boost::json::basic_parser<Decoder> parser(options, message);
  boost::json::error_code error;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), error);
  return !error && used == text.size();
}

void convertMissileHeadings(GameState& state) {
  for (std::optional<Missile>& missile : state.Missiles) {
    if (missile) missile->Rotation *= degreesToRadians;
  }
}

}  // namespace

Message parse(std::string_view line) {
  Message message;
  if (!decodeInto(line, message)) {
    // The parser rejects a few well-formed constructs; decode a rewritten
    // copy that means the same.
    message = Message{};
    std::string rewritten;
    if (!json::rewriteForParser(line, rewritten) || !decodeInto(rewritten, message)) {
      return Message{};
    }
  }
  if (message.Gamestate) convertMissileHeadings(*message.Gamestate);
  return message;
}

}  // namespace flywild
