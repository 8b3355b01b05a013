// The bot's command-line option parser: single-dash options in the classic
// style ("-port 54321", "--port=54321"), text and signed 64-bit integer
// options, a fixed set of error messages and a generated usage text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace flywild {

// The options a program defines, with their parsed values. Values start at
// their defaults and are replaced by what parse() finds.
class OptionSet {
 public:
  // programName is the program's name as invoked; it heads the usage text.
  explicit OptionSet(std::string programName) : programName_(std::move(programName)) {}

  void addText(std::string name, std::string defaultValue, std::string help);
  void addInteger(std::string name, std::int64_t defaultValue, std::string help);

  // The outcome of parse(). On failure `message` holds everything to write
  // to standard error (the error line, if any, then the usage text), and the
  // program should end with exit status 2.
  struct Outcome {
    bool ok = true;
    std::string message;
  };

  // Parses the arguments that follow the program name. The first argument
  // that is not an option ends the options ("--" alone ends them too); it
  // and the rest are ignored. An option given twice keeps the last value.
  // -h and -help, unless defined, ask for the usage text alone.
  Outcome parse(std::span<const std::string_view> arguments);

  // The usage text: "Usage of <program>:" and each option in name order.
  std::string usage() const;

  // The value of a defined option; requires the name and kind to match.
  const std::string& text(std::string_view name) const;
  std::int64_t integer(std::string_view name) const;

 private:
  struct Option {
    std::string name;
    std::string help;
    std::variant<std::string, std::int64_t> defaultValue;
    std::variant<std::string, std::int64_t> value;
  };

  Option* find(std::string_view name);
  const Option& get(std::string_view name) const;

  std::string programName_;
  std::vector<Option> options_;
};

// Reads a signed 64-bit integer written in decimal, in hexadecimal with a
// 0x or 0X prefix, or in octal with a leading 0, with an optional sign.
// Returns "parse error" or "value out of range" in `error` on failure.
bool parseInteger(std::string_view text, std::int64_t& value, std::string_view& error);

// Quotes text in double quotes with backslash escapes, as the error lines
// show a rejected value. Printable characters (unicode::isPrintable) stay as
// they are, except " and \ which get a backslash; \a \b \f \n \r \t \v
// are written so; other ASCII controls as \x1b; other characters that do not
// print as \u00a0 (four hex digits) or \U000e0001 (eight) beyond U+FFFF; and
// each byte that is not part of well-formed UTF-8 as \xff. Hex digits are in
// lower case.
std::string quote(std::string_view text);

}  // namespace flywild
