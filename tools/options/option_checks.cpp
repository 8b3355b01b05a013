/*
 * Produces the texts a command line tool shows when its arguments are unusable. Three factories
 * build CLI11 validators that return an empty string for a value they accept and a message for one
 * they refuse. Their descriptions, such as "0 to 65535", become part of an option's type name, and
 * the code that reports a missing value later cuts the range out of that name. After a failed
 * parse, the overloaded function at the end turns the CLI11 error into one message, asking the app
 * for leftover words or option names where CLI11's own wording is replaced.
 */
#include "tools/options/option_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

namespace flywild {

namespace {

// The largest int64 stands for no upper limit, so (1, max) reads "1 or more" and (1, 9) reads "1
// to 9".
std::string rangeText(std::int64_t min, std::int64_t max) {
  if (max == std::numeric_limits<std::int64_t>::max()) return fmt::format("{} or more", min);
  return fmt::format("{} to {}", min, max);
}

// The number of single-character insertions, deletions and substitutions
// that turn a into b.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // One row of the distance table is enough. Before round i, row[j] is the distance from the first
  // i - 1 characters of a to the first j of b; row 0 is 0, 1, 2 and so on, since an empty a needs
  // j insertions.
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Keep the old row[j] before it is overwritten: it is the diagonal for column j + 1. In the
      // minimum, row[j] + 1 deletes from a, row[j - 1] + 1 inserts, and the diagonal matches or
      // substitutes. "bot" to "bots" gives 1, "prot" to "port" gives 2.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "--a", "--a or --b", "--a, --b or --c".
std::string alternatives(const std::vector<std::string>& options) {
  std::string text;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i > 0) text += i + 1 == options.size() ? " or " : ", ";
    text += options[i];
  }
  return text;
}

// CLI11 keeps long names without their dashes, which is the form nearOptions compares and then
// prefixes with "--".
std::vector<std::string> longOptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back(name);
  }
  return names;
}

// What is wrong with the words the arena did not expect: the first unknown
// option and what it may have meant, else the first stray word.
std::string unexpectedText(const CLI::App& app) {
  const std::vector<std::string> extras = app.remaining();
  const auto option = std::find_if(extras.begin(), extras.end(),
                                   [](const std::string& word) { return word.starts_with('-'); });
  if (option == extras.end()) {
    return extras.empty() ? "unexpected arguments"
                          : fmt::format("unexpected argument '{}'", extras.front());
  }
  // Drops an attached value so that it does not count as edits: "--prot=80" is compared as
  // "--prot". Without '=', find gives npos and substr keeps the whole word.
  const std::string word = option->substr(0, option->find('='));
  const std::vector<std::string> near = nearOptions(word, longOptionNames(app));
  if (near.empty()) return fmt::format("unknown option {}", word);
  return fmt::format("unknown option {}; did you mean {}?", word, alternatives(near));
}

// CLI11 says "--port: 1 required UINT:0 to 65535 missing" for an option
// given last without its value; this says "--port needs a value (0 to
// 65535)". Empty for any other mismatch.
std::string missingValueText(const CLI::App& app, std::string_view message) {
  const std::size_t colon = message.find(": ");
  if (colon == std::string_view::npos || !message.ends_with(" missing")) return {};
  const std::string name(message.substr(0, colon));
  const CLI::Option* option = nullptr;
  for (const CLI::Option* candidate : app.get_options()) {
    if (candidate->check_name(name)) option = candidate;
  }
  if (option == nullptr) return {};
  const std::string type = option->get_type_name();
  // The type name is the value type, a colon and the validator's description, so "UINT:0 to 65535"
  // yields "0 to 65535". An option without a validator has no colon and gets the shorter message.
  const std::size_t range = type.find(':');
  if (range == std::string::npos) return fmt::format("{} needs a value", name);
  return fmt::format("{} needs a value ({})", name, type.substr(range + 1));
}

}  // namespace

CLI::Validator wholeNumberIn(std::int64_t min, std::int64_t max) {
  // The bounds are captured by value because the validator outlives this call. The description is
  // the same text as in the messages, so help and errors agree.
  return CLI::Validator(
      [min, max](const std::string& value) -> std::string {
        std::int64_t number = 0;
        if (!CLI::detail::lexical_cast(value, number)) {
          return fmt::format("'{}' is not a whole number ({})", value, rangeText(min, max));
        }
        if (number < min || number > max) {
          return fmt::format("{} is out of range ({})", value, rangeText(min, max));
        }
        return {};
      },
      rangeText(min, max));
}

CLI::Validator seedNumber() {
  return CLI::Validator(
      [](const std::string& value) -> std::string {
        constexpr std::string_view range = "0 to 18446744073709551615";
        std::uint64_t seed = 0;
        // from_chars accepts no minus sign for an unsigned type, so "-1" is refused instead of
        // wrapping to a huge seed. It also stops at the first character that is not a digit, which
        // is why end is compared below: "12x" parses as 12 but leaves the x.
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seed);
        if (error == std::errc::result_out_of_range) {
          return fmt::format("{} is out of range ({})", value, range);
        }
        if (error != std::errc() || end != value.data() + value.size() || value.empty()) {
          return fmt::format("'{}' is not a whole number ({})", value, range);
        }
        return {};
      },
      "0..2^64-1");
}

CLI::Validator numberIn(double min, double max) {
  // Whole bounds in full ("10000000", not "1e+07").
  const auto shown = [](double bound) {
    return bound == std::floor(bound) ? fmt::format("{:.0f}", bound) : fmt::format("{}", bound);
  };
  const std::string range = fmt::format("{} to {}", shown(min), shown(max));
  return CLI::Validator(
      [min, max, range](const std::string& value) -> std::string {
        double number = 0;
        // NaN is a value the cast can produce, and it belongs to no range, so it is reported as
        // not a number. An infinity goes on to the range check, which refuses it when the bounds
        // are finite.
        if (!CLI::detail::lexical_cast(value, number) || std::isnan(number)) {
          return fmt::format("'{}' is not a number ({})", value, range);
        }
        if (!(number >= min && number <= max)) {
          return fmt::format("{} is out of range ({})", value, range);
        }
        return {};
      },
      range);
}

std::vector<std::string> nearOptions(std::string_view given,
                                     const std::vector<std::string>& names) {
  // For a word of dashes alone the search gives npos, and substr would throw on that; the minimum
  // turns it into an empty word, which matches nothing.
  const std::string_view word = given.substr(std::min(given.find_first_not_of('-'), given.size()));
  if (word.empty()) return {};
  std::vector<std::pair<std::size_t, std::string>> found;
  for (const std::string& name : names) {
    const std::size_t distance = editDistance(word, name);
    // Two edits would turn any two-letter word into any other, so when the shorter side has under
    // four characters only one is allowed.
    const std::size_t allowed = std::min(word.size(), name.size()) < 4 ? 1 : 2;
    // Catches abbreviations that are many edits away: "port" finds "port-range" at distance 6.
    // Three characters are required so that one or two letters do not match every name they begin.
    const bool begins = word.size() >= 3 && (name.starts_with(word) || word.starts_with(name));
    if (distance <= allowed || begins) found.emplace_back(distance, "--" + name);
  }
  // Pairs sort by distance, then by name, so equally close suggestions come in a fixed order.
  std::sort(found.begin(), found.end());
  std::vector<std::string> options;
  for (auto& [distance, name] : found) {
    if (std::find(options.begin(), options.end(), name) == options.end()) options.push_back(name);
  }
  return options;
}

// The app must not be null for an ExtrasError or ArgumentMismatch, since both branches read it. A
// mismatch other than a missing value yields an empty text and falls through to CLI11's own
// message.
std::string commandLineFailure(std::string_view program, const CLI::App* app,
                               const CLI::Error& error) {
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    return commandLineFailure(program, unexpectedText(*app));
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    if (std::string text = missingValueText(*app, error.what()); !text.empty()) {
      return commandLineFailure(program, text);
    }
  }
  return commandLineFailure(program, error.what());
}

std::string commandLineFailure(std::string_view program, std::string_view message) {
  return fmt::format("{}: {}\nRun '{} --help' for the options.\n", program, message, program);
}

}  // namespace flywild
