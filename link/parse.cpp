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
#include "link/parse_fields.hpp"

// The value the parser computes for short decimals is used as it is; it is
// checked for this version only (link/CMakeLists.txt).
static_assert(BOOST_VERSION / 100 == 1081, "the decoder is checked with Boost 1.81 only");

namespace flywild {
namespace {

using parse_fields::Field;
using parse_fields::FieldName;

// Missile headings arrive in degrees.
constexpr double degreesToRadians = 0.017453292519943295;

// Deeper documents are rejected: the parser descends recursively.
constexpr std::size_t maximumNesting = 10000;

// The JSON containers the decoder is inside of that fill records. Containers
// that fill nothing are skipped and have no frame.
enum class Frame : std::uint8_t { Message, Gamestate, MissileList, ShipList, Missile, Ship };
constexpr std::size_t frameKinds = 6;

constexpr std::span<const FieldName> fieldsOf[frameKinds] = {
    parse_fields::messageFields, parse_fields::gameStateFields, {}, {},
    parse_fields::missileFields, parse_fields::shipFields,
};

bool isList(Frame frame) {
  return frame == Frame::MissileList || frame == Frame::ShipList;
}

// The list lengths of the previous line a thread decoded: lines of one
// stream are much alike, so a list is reserved at that length.
struct ListLengths {
  std::size_t missiles = 0;
  std::size_t ships = 0;
};

// Starts a list with room for the expected number of entries, up to a
// bound past which growing as needed costs little.
template <class Entry>
void beginList(std::vector<Entry>& list, std::size_t expected) {
  constexpr std::size_t largestReservation = std::size_t{1} << 16;
  list.clear();
  list.reserve(expected < largestReservation ? expected : largestReservation);
}

// Ends a list and remembers its length; a list much shorter than expected
// gives back the room it did not use.
template <class Entry>
void endList(std::vector<Entry>& list, std::size_t& expected) {
  expected = list.size();
  if (list.capacity() > 2 * list.size() + 16) list.shrink_to_fit();
}

// The SAX handler: fills a Message as the parser reports the line's tokens.
// A key inside a record names what the next value fills; a value of the
// wrong kind for it fills nothing, and a container that fills nothing is
// skipped whole.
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

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  bool on_object_begin(error_code&) {
    if (skipping_ > 0) {
      ++skipping_;
    } else if (depth_ == 0) {
      push(Frame::Message);
    } else if (entries_) {
      beginEntry();
    } else if (container_ == Field::Gamestate) {
      message_.Gamestate = std::make_unique<GameState>();
      state_ = message_.Gamestate.get();
      push(Frame::Gamestate);
    } else if (container_ == Field::You) {
      entity_ = &state_->You.emplace();
      push(Frame::Ship);
    } else {
      startSkipping();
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
    } else if (entries_) {
      addAbsentEntry();
      startSkipping();
    } else if (depth_ > 0 && container_ == Field::Missiles) {
      beginList(state_->Missiles, expected_.missiles);
      push(Frame::MissileList);
    } else if (depth_ > 0 && container_ == Field::Others) {
      beginList(state_->Others, expected_.ships);
      push(Frame::ShipList);
    } else {
      startSkipping();
    }
    return true;
  }

  bool on_array_end(std::size_t, error_code&) {
    if (skipping_ == 0) {
      if (frame_ == Frame::MissileList) {
        endList(state_->Missiles, expected_.missiles);
      } else {
        endList(state_->Others, expected_.ships);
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
    if (textTarget_ != nullptr) text_.append(piece.data(), piece.size());
    return true;
  }

  bool on_string(string_view piece, std::size_t, error_code&) {
    if (textTarget_ != nullptr) {
      textTarget_->clear();
      if (text_.empty()) {
        json::appendReplacingInvalidUtf8(*textTarget_, {piece.data(), piece.size()});
      } else {
        text_.append(piece.data(), piece.size());
        json::appendReplacingInvalidUtf8(*textTarget_, text_);
        text_.clear();
      }
    } else if (entries_) {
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
  bool on_int64(std::int64_t value, string_view rest, error_code&) {
    if (integerTarget_ != nullptr) {
      *integerTarget_ = value;
    } else if (doubleTarget_ != nullptr) {
      // Zero may have been written -0.
      const bool negativeZero = value == 0 && rest.front() == '-';
      *doubleTarget_ = negativeZero ? -0.0 : static_cast<double>(value);
    } else if (entries_) {
      addAbsentEntry();
    }
    return true;
  }

  bool on_uint64(std::uint64_t value, string_view, error_code&) {
    if (doubleTarget_ != nullptr) {
      *doubleTarget_ = static_cast<double>(value);
    } else if (entries_) {
      addAbsentEntry();
    }
    return true;
  }

  bool on_double(double value, string_view rest, error_code&) {
    if (doubleTarget_ != nullptr) {
      const std::string_view text(rest.data(), rest.size());
      if (isShortDecimal(text)) {
        *doubleTarget_ = value;
      } else if (const double read = json::readDouble(text); !std::isnan(read)) {
        *doubleTarget_ = read;
      }
    } else if (entries_) {
      addAbsentEntry();
    }
    return true;
  }

  bool on_bool(bool, error_code&) {
    if (entries_) addAbsentEntry();
    return true;
  }

  bool on_null(error_code&) {
    if (entries_) {
      addAbsentEntry();
    } else if (container_ == Field::Gamestate) {
      message_.Gamestate.reset();
    } else if (container_ == Field::You) {
      state_->You.reset();
    } else if (container_ == Field::Missiles) {
      state_->Missiles.clear();
    } else if (container_ == Field::Others) {
      state_->Others.clear();
    }
    return true;
  }

 private:
  // Frames nest at most this deep: message, state, list, entry.
  static constexpr int maximumFrames = 4;

  void push(Frame frame) {
    frames_[depth_++] = frame;
    enter(frame);
  }

  void leave() {
    if (skipping_ > 0) {
      if (--skipping_ == 0) entries_ = isList(frame_);
      return;
    }
    if (--depth_ > 0) {
      enter(frames_[depth_ - 1]);
    } else {
      entries_ = false;
      clearTargets();
    }
  }

  // Makes frame the innermost one; the next value is an entry of it or
  // awaits a key.
  void enter(Frame frame) {
    frame_ = frame;
    entries_ = isList(frame);
    clearTargets();
  }

  void startSkipping() {
    skipping_ = 1;
    entries_ = false;
    clearTargets();
  }

  void clearTargets() {
    doubleTarget_ = nullptr;
    integerTarget_ = nullptr;
    textTarget_ = nullptr;
    container_ = Field::None;
  }

  void beginEntry() {
    if (frame_ == Frame::MissileList) {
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
    if (frame_ == Frame::MissileList) {
      state_->Missiles.emplace_back();
    } else {
      state_->Others.emplace_back();
    }
  }

  // Points the targets at the field key names in the innermost object. Keys
  // mostly arrive in the order of the previous object of the same kind, so
  // the field after the previous key's is tried first.
  void matchKey(std::string_view key) {
    const auto kind = static_cast<std::size_t>(frame_);
    const std::span<const FieldName> fields = fieldsOf[kind];
    std::uint8_t& guess = nextField_[kind];
    std::size_t index = guess;
    if (!parse_fields::namesIgnoringAsciiCase(key, fields[index])) {
      index = parse_fields::fieldIndex(key, fields);
    }
    clearTargets();
    if (index == fields.size()) return;
    guess = static_cast<std::uint8_t>(index + 1 == fields.size() ? 0 : index + 1);
    switch (fields[index].field) {
      case Field::Energy:
        doubleTarget_ = &entity_->Energy;
        break;
      case Field::Rotation:
        doubleTarget_ = &entity_->Rotation;
        break;
      case Field::VelocityX:
        doubleTarget_ = &entity_->VelocityX;
        break;
      case Field::VelocityY:
        doubleTarget_ = &entity_->VelocityY;
        break;
      case Field::X:
        doubleTarget_ = &entity_->X;
        break;
      case Field::Y:
        doubleTarget_ = &entity_->Y;
        break;
      case Field::Id:
        integerTarget_ = &entity_->Id;
        break;
      case Field::Owner:
        integerTarget_ = &missile_->Owner;
        break;
      case Field::Type:
        textTarget_ = &missile_->Type;
        break;
      case Field::Messagetype:
        textTarget_ = &message_.Messagetype;
        break;
      default:
        container_ = fields[index].field;
        break;
    }
  }

  // Whether the parser's value for the number is correctly rounded. The
  // parser reads a number without exponent as its digits over a power of
  // ten and divides once; with at most 15 digits both are exact in a double
  // (below 2^53 and up to 10^15), so that one division rounds correctly.
  // That is how Boost 1.81 reads them, the one version the build accepts.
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

  Frame frames_[maximumFrames] = {};
  int depth_ = 0;                            // frames in use
  Frame frame_ = Frame::Message;             // the innermost frame, when depth_ > 0
  bool entries_ = false;                     // the next value is an entry of the innermost list
  std::size_t skipping_ = 0;                 // open containers of a value being skipped
  std::uint8_t nextField_[frameKinds] = {};  // per kind of record: the likely next key

  // What the next value in a record fills, as its key named it: a double,
  // integer or text field, or a reference or list (container_).
  double* doubleTarget_ = nullptr;
  std::int64_t* integerTarget_ = nullptr;
  std::string* textTarget_ = nullptr;
  Field container_ = Field::None;

  GameState* state_ = nullptr;  // the state being filled
  Entity* entity_ = nullptr;    // the ship or missile being filled
  Missile* missile_ = nullptr;  // the missile being filled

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
