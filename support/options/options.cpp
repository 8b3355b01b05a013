/*
 * Keeps the defined options in a vector in the order they were added and looks them up by linear
 * search. parse() walks the arguments once, splits each into name and value, and stores the value
 * in the option under the type its default has; parseInteger reads the numbers. An error ends the
 * walk with a message built from the error line and usage(). Values stored before the error stay
 * in place.
 */
#include "support/options/options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <limits>

#include "support/text/unicode.hpp"

namespace flywild {

void OptionSet::addText(std::string name, std::string defaultValue, std::string help) {
  // The default is stored twice: parse() replaces only the second copy, so usage() still shows the
  // original default afterwards.
  options_.push_back({std::move(name), std::move(help), defaultValue, defaultValue});
}

void OptionSet::addInteger(std::string name, std::int64_t defaultValue, std::string help) {
  options_.push_back({std::move(name), std::move(help), defaultValue, defaultValue});
}

OptionSet::Option* OptionSet::find(std::string_view name) {
  for (Option& option : options_) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

const OptionSet::Option& OptionSet::get(std::string_view name) const {
  for (const Option& option : options_) {
    if (option.name == name) return option;
  }
  // Asking for an undefined name is a programming error. With assertions compiled out, the first
  // option is returned instead, which requires that at least one exists.
  assert(false && "option not defined");
  return options_.front();
}

const std::string& OptionSet::text(std::string_view name) const {
  // std::get throws std::bad_variant_access when the option holds an integer; integer() does the
  // same for a text option.
  return std::get<std::string>(get(name).value);
}

std::int64_t OptionSet::integer(std::string_view name) const {
  return std::get<std::int64_t>(get(name).value);
}

std::string OptionSet::usage() const {
  // Sorts pointers, so the options themselves keep their order and are not copied.
  std::vector<const Option*> sorted;
  for (const Option& option : options_) sorted.push_back(&option);
  std::sort(sorted.begin(), sorted.end(),
            [](const Option* a, const Option* b) { return a->name < b->name; });
  std::string text = fmt::format("Usage of {}:\n", programName_);
  for (const Option* option : sorted) {
    if (const auto* textDefault = std::get_if<std::string>(&option->defaultValue)) {
      text += fmt::format("  -{} string\n    \t{} (default {})\n", option->name, option->help,
                          quote(*textDefault));
    } else {
      text += fmt::format("  -{} int\n    \t{} (default {})\n", option->name, option->help,
                          std::get<std::int64_t>(option->defaultValue));
    }
  }
  return text;
}

OptionSet::Outcome OptionSet::parse(std::span<const std::string_view> arguments) {
  const auto fail = [this](std::string line) {
    return Outcome{false, std::move(line) + "\n" + usage()};
  };
  std::size_t next = 0;
  while (next < arguments.size()) {
    const std::string_view argument = arguments[next];
    // A lone "-" is too short to be an option and ends the options like any other plain word.
    if (argument.size() < 2 || argument[0] != '-') break;
    std::size_t dashes = 1;
    if (argument[1] == '-') {
      dashes = 2;
      if (argument.size() == 2) break;  // "--" ends the options
    }
    std::string_view name = argument.substr(dashes);
    // Catches names such as "---port", which leaves "-port" after two dashes, and "-=1", which has
    // no name before the equals sign.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(fmt::format("bad flag syntax: {}", argument));
    }
    ++next;
    bool hasValue = false;
    std::string_view value;
    // Splits at the first equals sign, so the value may contain more of them: "-name=a=b" sets
    // name to "a=b". An empty value after the sign still counts as given.
    if (const auto equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      hasValue = true;
    }
    Option* option = find(name);
    if (option == nullptr) {
      // Checked only after the lookup failed, so a program can define its own h or help option.
      if (name == "help" || name == "h") return Outcome{false, usage()};
      return fail(fmt::format("flag provided but not defined: -{}", name));
    }
    if (!hasValue) {
      if (next == arguments.size()) return fail(fmt::format("flag needs an argument: -{}", name));
      // The next argument is taken whatever it looks like, so "-name -port" sets name to "-port".
      value = arguments[next++];
    }
    // The type held by the value decides how it is read; it never changes after the option is
    // added.
    if (std::holds_alternative<std::string>(option->value)) {
      option->value = std::string(value);
    } else {
      std::int64_t number = 0;
      std::string_view error;
      if (!parseInteger(value, number, error)) {
        return fail(
            fmt::format("invalid value {} for flag -{}: {}", quote(value), name, error));
      }
      option->value = number;
    }
  }
  return Outcome{};
}

bool parseInteger(std::string_view text, std::int64_t& value, std::string_view& error) {
  static constexpr std::string_view kParseError = "parse error";
  static constexpr std::string_view kOutOfRange = "value out of range";
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    // "0x10" leaves "10" in base 16, which is 16. "0x" alone leaves nothing and is a parse error
    // below.
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    // "010" leaves "10" in base 8, which is 8. A single "0" is too short for this branch and stays
    // decimal.
    base = 8;
    text.remove_prefix(1);
  }
  if (text.empty()) {
    error = kParseError;
    return false;
  }
  // Accumulate the magnitude, noting overflow but reading on, so that a
  // malformed long value reports a parse error rather than a range error.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (const char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      error = kParseError;
      return false;
    }
    if (digit >= base) {
      error = kParseError;
      return false;
    }
    if (overflow) continue;
    // Tests before multiplying, so the magnitude never exceeds 2^63. After 922337203685477580 a
    // decimal digit 8 still fits and gives exactly 2^63, but a 9 lowers the quotient to
    // 922337203685477579 and counts as overflow.
    if (magnitude > (kLimit - digit) / base) {
      overflow = true;
      continue;
    }
    magnitude = magnitude * base + digit;
  }
  // A magnitude of 2^63 is valid only with a minus sign, as the smallest 64-bit value.
  if (overflow || magnitude > (negative ? kLimit : kLimit - 1)) {
    error = kOutOfRange;
    return false;
  }
  // Negates while still unsigned, because 2^63 has no positive signed counterpart to negate.
  value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  std::size_t at = 0;
  while (at < text.size()) {
    const unicode::Utf8Unit unit = unicode::decodeUtf8(text, at);
    if (!unit.valid) {
      // Escapes each byte of the malformed unit by itself, so no input byte is lost from the
      // message.
      for (std::size_t i = 0; i < unit.length; ++i) {
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[at + i]));
      }
      at += unit.length;
      continue;
    }
    const char32_t codePoint = unit.codePoint;
    switch (codePoint) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (unicode::isPrintable(codePoint)) {
          // Copies the original bytes rather than encoding the code point again.
          out.append(text.substr(at, unit.length));
        } else if (codePoint < 0x20 || codePoint == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(codePoint));
        } else if (codePoint < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(codePoint));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<unsigned>(codePoint));
        }
    }
    at += unit.length;
  }
  out += '"';
  return out;
}

}  // namespace flywild
