#include "link/parse.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/version.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/json_number.hpp"
#include "link/json_repair.hpp"
#include "link/json_utf8.hpp"
#include "link/parse_detail.hpp"
#include "link/parse_fields.hpp"

// The value the parser computes for short decimals is used as it is; it is
// checked for this version only (link/CMakeLists.txt).
static_assert(BOOST_VERSION / 100 == 1081, "the decoder is checked with Boost 1.81 only");

namespace flywild {
namespace {

using parse_detail::beginList;
using parse_detail::endList;
using parse_detail::ListLengths;
using parse_fields::Field;
using parse_fields::FieldName;

// Missile headings arrive in degrees.
constexpr double degreesToRadians = 0.017453292519943295;

// Deeper documents are rejected: the parser descends recursively.
constexpr std::size_t maximumNesting = 10000;

// The JSON containers that fill something, and the document around them.
// Containers that fill nothing are skipped and have no frame.
enum class FrameKind : std::uint8_t {
  Document,
  Message,
  Gamestate,
  MissileList,
  ShipList,
  Missile,
  Ship
};
constexpr std::size_t frameKinds = 7;

constexpr std::span<const FieldName> fieldsOf[frameKinds] = {
    {}, parse_fields::messageFields, parse_fields::gameStateFields, {},
    {}, parse_fields::missileFields, parse_fields::shipFields,
};

// Where the next value goes. A key in a record sets it to the field the key
// names; in a list every value is an entry; every value uses it up.
struct Target {
  enum class Kind : std::uint8_t {
    nothing,    // a value to skip, whatever it is
    document,   // the whole line: an object fills the message
    number,     // a double field: any number that fits
    integer,    // an integer field: an integer that fits 64 bits
    text,       // a text field: a string
    gamestate,  // Message.Gamestate: an object, or null for absent
    you,        // GameState.You: an object, or null for absent
    missiles,   // GameState.Missiles: an array, or null for empty
    others,     // GameState.Others: an array, or null for empty
    entry,      // the next entry of the innermost list: an object, or else absent
  };
  union Field {
    double* number;
    std::int64_t* integer;
    std::string* text;
  };

  Kind kind = Kind::nothing;
  Field field{};
};

// An open container that fills something: the message, the state, a list
// or a record of a ship or missile; or the document, the outermost frame.
struct Frame {
  explicit Frame(FrameKind frameKind, Entity* filled = nullptr, Missile* filledMissile = nullptr)
      : kind(frameKind),
        afterValue(frameKind == FrameKind::MissileList || frameKind == FrameKind::ShipList
                       ? Target::Kind::entry
                       : Target::Kind::nothing),
        entity(filled),
        missile(filledMissile) {}

  FrameKind kind;
  Target::Kind afterValue;  // the target between values: the next entry of a list, else nothing
  Entity* entity;           // the ship or missile a Ship or Missile frame fills
  Missile* missile;         // the missile a Missile frame fills
};

// The SAX handler: fills a Message as the parser reports the line's tokens.
//
// Its state is a stack of frames, one per open container that fills
// something, and the target of the next value. A key sets the target; each
// value callback takes it (take()), which leaves the innermost frame's
// default in its place, and fills it if the value is of the target's kind; a
// value of another kind fills nothing, except in a list, where it is an
// absent entry. A container that fills nothing is skipped whole: only its
// depth is counted (skipping_), keys are ignored and every target is nothing
// until it closes.
class Decoder {
 public:
  static constexpr std::size_t max_array_size = -1;
  static constexpr std::size_t max_object_size = -1;
  static constexpr std::size_t max_string_size = -1;
  static constexpr std::size_t max_key_size = -1;

  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  // line is the whole text being decoded: numbers within it may be read in
  // words.
  Decoder(Message& message, ListLengths& expected, std::string_view line)
      : message_(message), expected_(expected), lineEnd_(line.data() + line.size()) {}
  ~Decoder() = default;
  Decoder(const Decoder&) = delete;  // it points into itself
  Decoder& operator=(const Decoder&) = delete;
  Decoder(Decoder&&) = delete;
  Decoder& operator=(Decoder&&) = delete;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  bool on_object_begin(error_code&) {
    switch (take().kind) {
      case Target::Kind::document:
        push(Frame(FrameKind::Message));
        break;
      case Target::Kind::gamestate:
        message_.Gamestate = std::make_unique<GameState>();
        push(Frame(FrameKind::Gamestate));
        break;
      case Target::Kind::you:
        push(Frame(FrameKind::Ship, &state().You.emplace()));
        break;
      case Target::Kind::entry:
        beginEntry();
        break;
      default:
        skip();
        break;
    }
    return true;
  }

  bool on_object_end(std::size_t, error_code&) {
    close();
    return true;
  }

  bool on_array_begin(error_code&) {
    switch (take().kind) {
      case Target::Kind::missiles:
        beginList(state().Missiles, expected_.missiles);
        push(Frame(FrameKind::MissileList));
        break;
      case Target::Kind::others:
        beginList(state().Others, expected_.ships);
        push(Frame(FrameKind::ShipList));
        break;
      case Target::Kind::entry:
        addAbsentEntry();
        skip();
        break;
      default:
        skip();
        break;
    }
    return true;
  }

  bool on_array_end(std::size_t, error_code&) {
    if (skipping_ == 0) {
      if (innermost().kind == FrameKind::MissileList) {
        endList(state().Missiles, expected_.missiles);
      } else {
        endList(state().Others, expected_.ships);
      }
    }
    close();
    return true;
  }

  bool on_key_part(string_view piece, std::size_t, error_code&) {
    if (skipping_ == 0) key_.append(piece.data(), piece.size());
    return true;
  }

  bool on_key(string_view piece, std::size_t, error_code&) {
    if (skipping_ > 0) return true;
    if (key_.empty()) {
      next_ = targetOf({piece.data(), piece.size()});
    } else {
      key_.append(piece.data(), piece.size());
      next_ = targetOf(key_);
      key_.clear();
    }
    return true;
  }

  bool on_string_part(string_view piece, std::size_t, error_code&) {
    if (next_.kind == Target::Kind::text) text_.append(piece.data(), piece.size());
    return true;
  }

  bool on_string(string_view piece, std::size_t, error_code&) {
    const Target target = take();
    if (target.kind == Target::Kind::text) {
      std::string& field = *target.field.text;
      field.clear();
      if (text_.empty()) {
        json::appendReplacingInvalidUtf8(field, {piece.data(), piece.size()});
      } else {
        text_.append(piece.data(), piece.size());
        json::appendReplacingInvalidUtf8(field, text_);
        text_.clear();
      }
    } else if (target.kind == Target::Kind::entry) {
      addAbsentEntry();
    }
    return true;
  }

  // The parser is given the whole line at once, so it reports a number in
  // pieces only when the line ends inside it, and then fails the line.
  bool on_number_part(string_view, error_code&) { return true; }

  // The parser calls on_int64 exactly for integer literals that fit 64
  // bits and on_uint64 for larger ones up to 2^64 - 1, with their exact
  // values; converting those to double rounds correctly.
  bool on_int64(std::int64_t value, string_view text, error_code&) {
    const Target target = take();
    if (target.kind == Target::Kind::integer) {
      *target.field.integer = value;
    } else if (target.kind == Target::Kind::number) {
      // Zero may have been written -0.
      const bool negativeZero = value == 0 && text.front() == '-';
      *target.field.number = negativeZero ? -0.0 : static_cast<double>(value);
    } else if (target.kind == Target::Kind::entry) {
      addAbsentEntry();
    }
    return true;
  }

  bool on_uint64(std::uint64_t value, string_view, error_code&) {
    const Target target = take();
    if (target.kind == Target::Kind::number) {
      *target.field.number = static_cast<double>(value);
    } else if (target.kind == Target::Kind::entry) {
      addAbsentEntry();
    }
    return true;
  }

  bool on_double(double value, string_view text, error_code&) {
    const Target target = take();
    if (target.kind == Target::Kind::number) {
      const std::string_view number(text.data(), text.size());
      if (isShortDecimal(number)) {
        *target.field.number = value;
      } else if (const double read = json::readDouble(number); !std::isnan(read)) {
        *target.field.number = read;
      }
    } else if (target.kind == Target::Kind::entry) {
      addAbsentEntry();
    }
    return true;
  }

  bool on_bool(bool, error_code&) {
    if (take().kind == Target::Kind::entry) addAbsentEntry();
    return true;
  }

  bool on_null(error_code&) {
    switch (take().kind) {
      case Target::Kind::entry:
        addAbsentEntry();
        break;
      case Target::Kind::gamestate:
        message_.Gamestate.reset();
        break;
      case Target::Kind::you:
        state().You.reset();
        break;
      case Target::Kind::missiles:
        state().Missiles.clear();
        break;
      case Target::Kind::others:
        state().Others.clear();
        break;
      default:
        break;
    }
    return true;
  }

 private:
  // Frames nest at most this deep: document, message, state, list, entry.
  static constexpr int maximumFrames = 5;

  // Returns the target of the value being reported. It needs no reset for
  // what follows a scalar: JSON's grammar puts a key before the next value in
  // a record, which sets the target; in a list the target already is the
  // next entry; and a container's end sets the target of the frame around
  // it (close()). Leaving it be saves a store per value.
  Target take() const { return next_; }

  const Frame& innermost() const { return *innermost_; }

  // The state being filled; requires a Gamestate frame to be open.
  GameState& state() { return *message_.Gamestate; }

  void push(const Frame& frame) {
    *++innermost_ = frame;
    resumeInnermost();
  }

  // Skips the container that begins, and all it holds.
  void skip() {
    ++skipping_;
    afterValue_ = Target::Kind::nothing;
    next_ = Target{};
  }

  // Ends the innermost container: a skipped one, or the innermost frame.
  void close() {
    if (skipping_ > 0) {
      if (--skipping_ == 0) resumeInnermost();
      return;
    }
    --innermost_;
    resumeInnermost();
  }

  // Sets the default target of the innermost frame, now that values go to it.
  void resumeInnermost() {
    afterValue_ = innermost().afterValue;
    next_ = Target{afterValue_, {}};
  }

  void beginEntry() {
    if (innermost().kind == FrameKind::MissileList) {
      Missile& missile = state().Missiles.emplace_back(std::in_place).value();
      push(Frame(FrameKind::Missile, &missile, &missile));
    } else {
      push(Frame(FrameKind::Ship, &state().Others.emplace_back(std::in_place).value()));
    }
  }

  // A list entry that is not an object is an absent entry.
  void addAbsentEntry() {
    if (innermost().kind == FrameKind::MissileList) {
      state().Missiles.emplace_back();
    } else {
      state().Others.emplace_back();
    }
  }

  // The target the key names in the innermost record. Keys mostly arrive in
  // the order of the previous record of the same kind, so the field after
  // the previous key's is tried first.
  Target targetOf(std::string_view key) {
    const Frame& frame = innermost();
    const auto kind = static_cast<std::size_t>(frame.kind);
    const std::span<const FieldName> fields = fieldsOf[kind];
    std::uint8_t& guess = nextField_[kind];
    std::size_t index = guess;
    if (!parse_fields::namesIgnoringAsciiCase(key, fields[index])) {
      index = parse_fields::fieldIndex(key, fields);
    }
    if (index == fields.size()) return {};
    guess = static_cast<std::uint8_t>(index + 1 == fields.size() ? 0 : index + 1);
    using Kind = Target::Kind;
    switch (fields[index].field) {
      case Field::Energy:
        return {Kind::number, {.number = &frame.entity->Energy}};
      case Field::Rotation:
        return {Kind::number, {.number = &frame.entity->Rotation}};
      case Field::VelocityX:
        return {Kind::number, {.number = &frame.entity->VelocityX}};
      case Field::VelocityY:
        return {Kind::number, {.number = &frame.entity->VelocityY}};
      case Field::X:
        return {Kind::number, {.number = &frame.entity->X}};
      case Field::Y:
        return {Kind::number, {.number = &frame.entity->Y}};
      case Field::Id:
        return {Kind::integer, {.integer = &frame.entity->Id}};
      case Field::Owner:
        return {Kind::integer, {.integer = &frame.missile->Owner}};
      case Field::Type:
        return {Kind::text, {.text = &frame.missile->Type}};
      case Field::Messagetype:
        return {Kind::text, {.text = &message_.Messagetype}};
      case Field::Gamestate:
        return {Kind::gamestate, {}};
      case Field::You:
        return {Kind::you, {}};
      case Field::Missiles:
        return {Kind::missiles, {}};
      case Field::Others:
        return {Kind::others, {}};
      case Field::None:
        return {};
    }
    return {};
  }

  bool isShortDecimal(std::string_view text) const {
    constexpr std::size_t longestShortDecimal = 16;  // 15 digits and a point
    const std::size_t size = text.size();
    if (size > longestShortDecimal) return false;
    if (text.data() + longestShortDecimal > lineEnd_) {
      bool exponent = false;
      for (const char c : text) exponent |= (c | 0x20) == 'e';
      return !exponent;
    }
    // Within the line, look for e or E in two words: a zero byte of
    // (word | 0x20) ^ "eeeeeeee" marks one. Bytes past the number are masked
    // off; the zero-byte test errs only above a true zero byte.
    constexpr std::uint64_t lower = 0x2020202020202020;
    constexpr std::uint64_t letterE = 0x6565656565656565;
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    const auto zeroBytes = [](std::uint64_t word) { return (word - ones) & ~word & highs; };
    const std::uint64_t first = (parse_fields::load8(text.data()) | lower) ^ letterE;
    const std::uint64_t second = (parse_fields::load8(text.data() + 8) | lower) ^ letterE;
    const std::uint64_t firstMask =
        size >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * size)) - 1;
    const std::uint64_t secondMask = size >= 16  ? ~std::uint64_t{0}
                                     : size <= 8 ? 0
                                                 : (std::uint64_t{1} << (8 * (size - 8))) - 1;
    return ((zeroBytes(first) & firstMask) | (zeroBytes(second) & secondMask)) == 0;
  }

  Message& message_;
  ListLengths& expected_;
  const char* lineEnd_;

  Frame frames_[maximumFrames] = {Frame(FrameKind::Document), Frame(FrameKind::Document),
                                  Frame(FrameKind::Document), Frame(FrameKind::Document),
                                  Frame(FrameKind::Document)};
  Frame* innermost_ = frames_;                       // the document's frame at the bottom
  Target next_{Target::Kind::document, {}};          // where the next value goes
  Target::Kind afterValue_ = Target::Kind::nothing;  // what next_ becomes once a value took it
  std::size_t skipping_ = 0;                         // open containers of a skipped value
  std::uint8_t nextField_[frameKinds] = {};          // per kind of record: the likely next key

  std::string key_;   // a key that arrives in pieces
  std::string text_;  // a string that arrives in pieces
};

// Decodes text into message; returns whether text is exactly one well-formed
// JSON value. The message holds arbitrary partial content when it is not.
bool decodeInto(std::string_view text, Message& message) {
  thread_local ListLengths expected;
  if (text.empty()) return false;
  boost::json::parse_options options;
  options.max_depth = maximumNesting;
  options.allow_invalid_utf8 = true;
  boost::json::basic_parser<Decoder> parser(options, message, expected, text);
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

Message parse_detail::parseAnyForm(std::string_view line) {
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

Message parse(std::string_view line) {
  Message message;
  if (parse_detail::decodeServerForm(line, message)) {
    if (message.Gamestate) convertMissileHeadings(*message.Gamestate);
    return message;
  }
  return parse_detail::parseAnyForm(line);
}

}  // namespace flywild
