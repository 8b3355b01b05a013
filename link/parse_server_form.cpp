// The direct reader of the game server's own form (link/parse_detail.hpp).
// It reads the line once, left to right, with no token callbacks and no key
// lookup beyond a switch on the key's length; anything outside the form it
// knows makes it give up, and the line goes to the general decoder, which
// then decides. So it never has to agree with the general decoder on
// anything but lines it reads whole.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "link/json_number.hpp"
#include "link/parse_detail.hpp"
#include "link/parse_fields.hpp"

namespace flywild::parse_detail {
namespace {

using parse_fields::Field;

// Integers of at most this many digits fit an int64.
constexpr int longestExactInteger = 18;
// Significands of at most this many digits fit a uint64.
constexpr int longestSignificand = 19;
// Longer exponents are left to the general decoder, which reads any.
constexpr int longestExponent = 3;

bool isDigit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

bool isSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

constexpr std::uint64_t zeroDigits = 0x3030303030303030;

// How many of a little-endian word's bytes, from its first, are ASCII
// digits. A byte past the first that is not may carry into the bytes after
// it, which are not counted anyway.
int leadingDigits(std::uint64_t word) {
  const std::uint64_t offsets = word ^ zeroDigits;  // a digit's byte is now 0 to 9
  const std::uint64_t notDigits = ((offsets + 0x7676767676767676) | offsets) & 0x8080808080808080;
  return std::countr_zero(notDigits) / 8;
}

// The number eight ASCII digits in a little-endian word spell, the first
// byte the most significant digit: pairs, then fours, then all eight.
std::uint64_t eightDigitsValue(std::uint64_t word) {
  word -= zeroDigits;
  word = word * 10 + (word >> 8);
  constexpr std::uint64_t everyFourthByte = 0x000000FF000000FF;
  const std::uint64_t scaled =
      ((word & everyFourthByte) * (100 + (std::uint64_t{1000000} << 32))) +
      (((word >> 16) & everyFourthByte) * (1 + (std::uint64_t{10000} << 32)));
  return (scaled >> 32) & 0xFFFFFFFF;
}

// Text that stands for itself in a JSON string and in UTF-8: printable
// ASCII and DEL, without the backslash.
bool isPlainText(const char* text, std::size_t size) {
  bool plain = true;
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    plain &= c >= 0x20 && c < 0x80 && c != '\\';
  }
  return plain;
}

// A JSON number as read: the sign, the significant digits as an integer
// and the power of ten they are scaled by.
struct Number {
  const char* text = nullptr;
  std::size_t size = 0;
  bool negative = false;
  bool integer = true;            // written without a fraction or an exponent
  int digits = 0;                 // from the first nonzero digit on
  std::uint64_t significand = 0;  // exact while digits <= longestSignificand
  int exponent = 0;
};

// Where the next member of an object or entry of a list is.
enum class Next : std::uint8_t { another, closed, broken };

class ServerFormReader {
 public:
  explicit ServerFormReader(std::string_view line) : at_(line.data()) {
    // Every scan below stops at the line's last '}' without a bound of its
    // own: digits, spaces and searches for a quote all end there.
    std::size_t size = line.size();
    while (size > 0 && isSpace(line[size - 1])) --size;
    last_ = size > 0 && line[size - 1] == '}' ? line.data() + size - 1 : nullptr;
  }

  bool readMessage(Message& message) {
    if (last_ == nullptr) return false;
    skipSpace();
    if (*at_ != '{') return false;
    ++at_;
    Next next = firstMember();
    while (next == Next::another) {
      std::string_view key;
      if (!readKey(key)) return false;
      bool read = false;
      if (key == "Gamestate") {
        if (literal("null")) {
          message.Gamestate.reset();
          read = true;
        } else {
          read = readState(message);
        }
      } else if (key == "Messagetype") {
        read = readText(message.Messagetype);
      } else {
        read = skipUnknown(key, parse_fields::messageFields);
      }
      if (!read) return false;
      next = nextMember('}');
    }
    // The object that closes must be the line's last.
    return next == Next::closed && at_ == last_ + 1;
  }

 private:
  void skipSpace() {
    const char* at = at_;
    while (isSpace(*at)) ++at;
    at_ = at;
  }

  // After an opening brace or bracket: whether a member follows or the
  // container closes at once.
  Next firstMember(char close = '}') {
    skipSpace();
    if (*at_ == close) return closeContainer();
    return Next::another;
  }

  // After a member or entry: a comma and another, or the container's close.
  Next nextMember(char close) {
    skipSpace();
    if (*at_ == ',') {
      ++at_;
      skipSpace();
      return Next::another;
    }
    if (*at_ == close) return closeContainer();
    return Next::broken;
  }

  // Steps past a closing brace or bracket. Past the line's last brace only
  // the line's end follows, so only the outermost object may close there.
  Next closeContainer() {
    ++at_;
    return Next::closed;
  }

  bool opens(char bracket) {
    skipSpace();
    if (*at_ != bracket) return false;
    ++at_;
    return true;
  }

  // Reads a string of plain text, the quotes around it not included.
  bool readPlainString(std::string_view& text) {
    if (*at_ != '"') return false;
    const char* const begin = at_ + 1;
    const char* end = nullptr;
    if (!findPlainEnd(begin, end)) return false;
    const auto size = static_cast<std::size_t>(end - begin);
    text = {begin, size};
    at_ = end + 1;
    return true;
  }

  // Finds the quote that ends plain text starting at begin, sixteen bytes at
  // a time while they lie before the line's last '}'; false if a byte
  // before that quote is not plain text, or no quote comes before the '}'.
  bool findPlainEnd(const char* begin, const char*& end) const {
    const char* at = begin;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(' ');
    for (; last_ - at >= 16; at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote)));
      // Signed, so bytes from 0x80 on count as below the space too.
      const auto unplain = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, backslash))));
      if (quotes != 0) {
        const unsigned before = (quotes & -quotes) - 1;
        if ((unplain & before) != 0) return false;
        end = at + std::countr_zero(quotes);
        return true;
      }
      if (unplain != 0) return false;
    }
#endif
    const void* const found = std::memchr(at, '"', static_cast<std::size_t>(last_ - at));
    if (found == nullptr) return false;
    end = static_cast<const char*>(found);
    return isPlainText(begin, static_cast<std::size_t>(end - begin));
  }

  // Reads a key and the colon after it; the value's first byte follows.
  bool readKey(std::string_view& key) {
    if (!readPlainString(key)) return false;
    skipSpace();
    if (*at_ != ':') return false;
    ++at_;
    skipSpace();
    return true;
  }

  bool readText(std::string& field) {
    std::string_view text;
    if (!readPlainString(text)) return false;
    field.assign(text);
    return true;
  }

  bool readState(Message& message) {
    if (!opens('{')) return false;
    message.Gamestate = std::make_unique<GameState>();
    GameState& state = *message.Gamestate;
    Next next = firstMember();
    while (next == Next::another) {
      std::string_view key;
      if (!readKey(key)) return false;
      bool read = false;
      if (key == "Missiles") {
        read = readList(state.Missiles, expected_.missiles);
      } else if (key == "Others") {
        read = readList(state.Others, expected_.ships);
      } else if (key == "You") {
        if (literal("null")) {
          state.You.reset();
          read = true;
        } else {
          read = readEntity(state.You.emplace(), nullptr);
        }
      } else {
        read = skipUnknown(key, parse_fields::messageFields);
      }
      if (!read) return false;
      next = nextMember('}');
    }
    return next == Next::closed && at_ <= last_;
  }

  template <class Record>
  bool readList(std::vector<std::optional<Record>>& list, std::size_t& expected) {
    if (literal("null")) {
      list.clear();
      return true;
    }
    if (*at_ != '[') return false;
    ++at_;
    beginList(list, expected);
    Next next = firstMember(']');
    while (next == Next::another) {
      if (literal("null")) {
        list.emplace_back();
        next = nextMember(']');
        continue;
      }
      Record& record = list.emplace_back(std::in_place).value();
      Missile* missile = nullptr;
      if constexpr (std::is_same_v<Record, Missile>) missile = &record;
      if (!readEntity(record, missile)) return false;
      next = nextMember(']');
    }
    if (next != Next::closed) return false;
    endList(list, expected);
    return true;
  }

  // Reads a ship's or, with missile given, a missile's record into entity.
  bool readEntity(Entity& entity, Missile* missile) {
    constexpr std::span<const parse_fields::FieldName> missileFields = parse_fields::missileFields;
    constexpr std::span<const parse_fields::FieldName> ship = parse_fields::shipFields;
    if (*at_ != '{') return false;
    ++at_;
    Next next = firstMember();
    while (next == Next::another) {
      std::string_view key;
      if (!readKey(key)) return false;
      bool read = false;
      switch (fieldOf(key)) {
        case Field::Energy:
          read = readDouble(entity.Energy);
          break;
        case Field::Rotation:
          read = readDouble(entity.Rotation);
          break;
        case Field::VelocityX:
          read = readDouble(entity.VelocityX);
          break;
        case Field::VelocityY:
          read = readDouble(entity.VelocityY);
          break;
        case Field::X:
          read = readDouble(entity.X);
          break;
        case Field::Y:
          read = readDouble(entity.Y);
          break;
        case Field::Id:
          read = readInteger(entity.Id);
          break;
        case Field::Owner:
          read = missile != nullptr ? readInteger(missile->Owner) : skipUnknown(key, ship);
          break;
        case Field::Type:
          read = missile != nullptr ? readText(missile->Type) : skipUnknown(key, ship);
          break;
        default:
          read = skipUnknown(key, missile != nullptr ? missileFields : ship);
          break;
      }
      if (!read) return false;
      next = nextMember('}');
    }
    return next == Next::closed && at_ <= last_;
  }

  // Steps past the literal word when it comes next; it must end before the
  // line's last '}'.
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(last_ - at_) < word.size() ||
        std::memcmp(at_, word.data(), word.size()) != 0) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  // Skips the value of a key that is not spelled as one of fields is, as
  // skipScalar does, when the key names none of them ignoring case either
  // (a key that names one another way is left to the general decoder).
  bool skipUnknown(std::string_view key, std::span<const parse_fields::FieldName> fields) {
    return parse_fields::fieldIndex(key, fields) == fields.size() && skipScalar();
  }

  // Skips the value of a key that names no field: a number, plain text,
  // true, false or null. A container there is left to the general decoder.
  bool skipScalar() {
    if (*at_ == '"') {
      std::string_view text;
      return readPlainString(text);
    }
    if (*at_ == '-' || isDigit(*at_)) {
      Number number;
      return readNumber(number);
    }
    return literal("true") || literal("false") || literal("null");
  }

  // The field a record's key names, spelled exactly as the field is.
  static Field fieldOf(std::string_view key) {
    const char* const k = key.data();
    switch (key.size()) {
      case 1:
        return *k == 'X' ? Field::X : *k == 'Y' ? Field::Y : Field::None;
      case 2:
        return std::memcmp(k, "Id", 2) == 0 ? Field::Id : Field::None;
      case 4:
        return std::memcmp(k, "Type", 4) == 0 ? Field::Type : Field::None;
      case 5:
        return std::memcmp(k, "Owner", 5) == 0 ? Field::Owner : Field::None;
      case 6:
        return std::memcmp(k, "Energy", 6) == 0 ? Field::Energy : Field::None;
      case 8:
        return std::memcmp(k, "Rotation", 8) == 0 ? Field::Rotation : Field::None;
      case 9:
        if (std::memcmp(k, "Velocity", 8) != 0) return Field::None;
        return k[8] == 'X' ? Field::VelocityX : k[8] == 'Y' ? Field::VelocityY : Field::None;
      default:
        return Field::None;
    }
  }

  // Reads a number in JSON's grammar; digits beyond longestSignificand
  // are counted but not kept.
  bool readNumber(Number& number) {
    // A local copy, which stays in a register where the member would not.
    const char* at = at_;
    number.text = at;
    number.negative = *at == '-';
    at += number.negative ? 1 : 0;
    std::uint64_t significand = 0;
    int digits = 0;
    int exponent = 0;
    if (*at == '0') {
      ++at;
    } else if (isDigit(*at)) {
      // Mostly short: one digit at a time.
      for (; isDigit(*at); ++at) {
        significand = significand * 10 + static_cast<std::uint64_t>(*at - '0');
        ++digits;
      }
    } else {
      return false;
    }
    if (*at == '.') {
      ++at;
      if (!isDigit(*at)) return false;
      number.integer = false;
      const char* const fraction = at;
      at = readDigitRun(at, significand);
      const auto fractionDigits = static_cast<int>(at - fraction);
      exponent = -fractionDigits;
      if (digits > 0) {
        digits += fractionDigits;
      } else {
        const char* first = fraction;
        while (*first == '0') ++first;
        digits = static_cast<int>(at - first);
      }
    }
    if ((*at | 0x20) == 'e') {
      ++at;
      number.integer = false;
      const bool negativeExponent = *at == '-';
      if (*at == '-' || *at == '+') ++at;
      int written = 0;
      int exponentDigits = 0;
      for (; isDigit(*at); ++at) {
        if (++exponentDigits <= longestExponent) written = written * 10 + (*at - '0');
      }
      if (exponentDigits == 0 || exponentDigits > longestExponent) return false;
      exponent += negativeExponent ? -written : written;
    }
    // A number runs into whatever follows it; only a separator or a close
    // may, which the caller checks.
    at_ = at;
    number.size = static_cast<std::size_t>(at - number.text);
    number.digits = digits;
    number.significand = significand;
    number.exponent = exponent;
    return true;
  }

  // Reads the digits from at on into significand, appending them to those
  // it holds, and returns where they end: eight at a time while a word of
  // eight digits lies before the line's last '}', then one at a time.
  const char* readDigitRun(const char* at, std::uint64_t& significand) const {
    if constexpr (std::endian::native == std::endian::little) {
      for (; last_ - at >= 8 && leadingDigits(parse_fields::load8(at)) == 8; at += 8) {
        significand = significand * 100'000'000 + eightDigitsValue(parse_fields::load8(at));
      }
    }
    for (; isDigit(*at); ++at) {
      significand = significand * 10 + static_cast<std::uint64_t>(*at - '0');
    }
    return at;
  }

  // A double field takes any number that fits a double, converted exactly.
  bool readDouble(double& field) {
    Number number;
    if (!readNumber(number)) return false;
    double value = 0;
    if (number.digits <= longestSignificand &&
        json::decimalToDouble(number.significand, number.exponent, value)) {
      field = number.negative ? -value : value;
      return true;
    }
    value = json::readDouble({number.text, number.size});
    if (value != value) return false;  // too large: the general decoder skips it
    field = value;
    return true;
  }

  // An integer field takes an integer literal; the forms an int64 may not
  // hold are left to the general decoder.
  bool readInteger(std::int64_t& field) {
    Number number;
    if (!readNumber(number) || !number.integer || number.digits > longestExactInteger) {
      return false;
    }
    const auto value = static_cast<std::int64_t>(number.significand);
    field = number.negative ? -value : value;
    return true;
  }

  const char* at_;
  const char* last_ = nullptr;  // the line's last '}', or null when it has none
  ListLengths& expected_ = expectedLengths();

  static ListLengths& expectedLengths() {
    thread_local ListLengths lengths;
    return lengths;
  }
};

}  // namespace

bool decodeServerForm(std::string_view line, Message& message) {
  return ServerFormReader(line).readMessage(message);
}

}  // namespace flywild::parse_detail
