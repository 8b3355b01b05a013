#include "link/parse.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <iterator>
#include <utility>
#include <vector>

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
    {"Energy", Field::Energy},
    {"Rotation", Field::Rotation},
    {"VelocityX", Field::VelocityX},
    {"VelocityY", Field::VelocityY},
    {"X", Field::X},
    {"Y", Field::Y},
    {"Id", Field::Id},
    {"Owner", Field::Owner},
    {"Type", Field::Type},
};
// A ship has the missile's fields but its last two.
constexpr std::span<const FieldName> shipFields(missileFields, std::size(missileFields) - 2);

// Whether key, as long as name, equals it when ASCII letter case is ignored.
// Names are all letters, and c | 0x20 maps only a letter's two cases to the
// same lower-case letter.
bool equalsIgnoringAsciiCase(std::string_view key, std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if ((key[i] | 0x20) != (name[i] | 0x20)) return false;
  }
  return true;
}

// Whether key names the field called name when letter case is ignored,
// key holding characters beyond ASCII. The only such characters whose
// simple case folding is an ASCII letter count: U+017F (long s) for s and
// U+212A (Kelvin sign) for k.
bool equalsIgnoringUnicodeCase(std::string_view key, std::string_view name) {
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

bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The index in fields of the one key names, or fields.size(). No two fields
// of one record are equal when case is ignored, so the field whose name
// equals the key is also the only one equal ignoring case.
std::size_t fieldIndex(std::string_view key, std::span<const FieldName> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view name = fields[i].name;
    if (key.size() == name.size() && equalsIgnoringAsciiCase(key, name)) return i;
  }
  if (isAscii(key)) return fields.size();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (equalsIgnoringUnicodeCase(key, fields[i].name)) return i;
  }
  return fields.size();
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
constexpr std::size_t frameKinds = 6;

// Lists are gathered here, then moved into a list of exactly their size: the
// records then need one allocation each, and growing a list while decoding
// touches memory that stays with the thread instead of fresh memory.
struct ListScratch {
  std::vector<std::optional<Missile>> missiles;
  std::vector<std::optional<Player>> ships;

  // Lists this long give their memory back once moved out.
  static constexpr std::size_t retainedEntries = std::size_t{1} << 16;
};

template <class Entry>
void moveOut(std::vector<Entry>& gathered, std::vector<Entry>& list) {
  list.assign(std::make_move_iterator(gathered.begin()), std::make_move_iterator(gathered.end()));
  if (gathered.capacity() > ListScratch::retainedEntries) {
    std::vector<Entry>().swap(gathered);
  } else {
    gathered.clear();
  }
}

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

  Decoder(Message& message, ListScratch& scratch) : message_(message), scratch_(scratch) {}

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
      scratch_.missiles.clear();
      push(Frame::MissileList);
    } else if (pending_ == Field::Others) {
      scratch_.ships.clear();
      push(Frame::ShipList);
    } else {
      skipping_ = 1;
    }
    return true;
  }

  bool on_array_end(std::size_t, error_code&) {
    if (skipping_ == 0) {
      if (frames_[depth_ - 1] == Frame::MissileList) {
        moveOut(scratch_.missiles, state_->Missiles);
      } else {
        moveOut(scratch_.ships, state_->Others);
      }
    }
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
      matchKey({piece.data(), piece.size()});
    } else {
      key_.append(piece.data(), piece.size());
      matchKey(key_);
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

  // The parser calls on_int64 exactly for integer literals that fit 64
  // bits, and on_uint64 for larger ones up to 2^64 - 1, with their exact
  // values; converting those to double rounds correctly.
  bool on_int64(std::int64_t value, string_view rest, error_code&) {
    const Field field = numberField();
    if (const auto target = doubleField(field)) {
      // Zero may have been written -0.
      const bool negativeZero = value == 0 && numberText(rest).front() == '-';
      entity_->*target = negativeZero ? -0.0 : static_cast<double>(value);
    } else if (field == Field::Id) {
      entity_->Id = value;
    } else if (field == Field::Owner) {
      missile_->Owner = value;
    }
    number_.clear();
    return true;
  }

  bool on_uint64(std::uint64_t value, string_view, error_code&) {
    if (const auto target = doubleField(numberField())) entity_->*target = static_cast<double>(value);
    number_.clear();
    return true;
  }

  bool on_double(double value, string_view rest, error_code&) {
    if (const auto target = doubleField(numberField())) {
      const std::string_view text = numberText(rest);
      if (isShortDecimal(text)) {
        entity_->*target = value;
      } else if (const std::optional<double> read = json::readDouble(text)) {
        entity_->*target = *read;
      }
    }
    number_.clear();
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
      missile_ = &scratch_.missiles.emplace_back(std::in_place).value();
      entity_ = missile_;
      push(Frame::Missile);
    } else {
      entity_ = &scratch_.ships.emplace_back(std::in_place).value();
      push(Frame::Ship);
    }
  }

  // A list entry that is not an object is an absent entry.
  void addAbsentEntry() {
    if (frames_[depth_ - 1] == Frame::MissileList) {
      scratch_.missiles.emplace_back();
    } else {
      scratch_.ships.emplace_back();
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

  // Sets pending_ to the field key names in the innermost object. Keys
  // mostly arrive in the order of the previous object of the same kind, so
  // the field after the previous key's is tried first.
  void matchKey(std::string_view key) {
    const Frame frame = frames_[depth_ - 1];
    const std::span<const FieldName> fields = fieldsOf(frame);
    std::uint8_t& guess = nextField_[static_cast<std::size_t>(frame)];
    std::size_t index = guess;
    const std::string_view expected = fields[index].name;
    if (key.size() != expected.size() || !equalsIgnoringAsciiCase(key, expected)) {
      index = fieldIndex(key, fields);
      if (index == fields.size()) {
        pending_ = Field::None;
        return;
      }
    }
    pending_ = fields[index].field;
    guess = static_cast<std::uint8_t>(index + 1 == fields.size() ? 0 : index + 1);
  }

  // The field a number fills, or None. A number in a list makes an absent entry.
  Field numberField() {
    if (skipping_ > 0 || depth_ == 0) return Field::None;
    if (inList()) {
      addAbsentEntry();
      return Field::None;
    }
    return pending_;
  }

  // The whole text of a number whose last piece is rest.
  std::string_view numberText(string_view rest) {
    if (number_.empty()) return {rest.data(), rest.size()};
    number_.append(rest.data(), rest.size());
    return number_;
  }

  // Whether the parser's value for the number is correctly rounded: at most
  // 15 digits and no exponent make it an integer below 2^53 divided by a
  // power of ten up to 10^15, both exact, so the parser's one division
  // rounds correctly.
  static bool isShortDecimal(std::string_view text) {
    constexpr std::size_t longestShortDecimal = 16;  // 15 digits and a point
    if (text.size() > longestShortDecimal) return false;
    bool exponent = false;
    for (const char c : text) exponent |= (c | 0x20) == 'e';
    return !exponent;
  }

  Message& message_;
  ListScratch& scratch_;  // the list being decoded
  Frame frames_[maximumFrames] = {};
  int depth_ = 0;              // frames in use
  std::size_t skipping_ = 0;   // open containers of a value being skipped
  Field pending_ = Field::None;  // the field the next value of an object fills
  std::uint8_t nextField_[frameKinds] = {};  // per kind of object: the likely next key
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
  thread_local ListScratch scratch;
  if (text.empty()) return false;
  boost::json::parse_options options;
  options.max_depth = maximumNesting;
  options.allow_invalid_utf8 = true;
  boost::json::basic_parser<Decoder> parser(options, message, scratch);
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
