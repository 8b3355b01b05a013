/*
 * Parses one complete JSON text into a boost::json value, reading doubles from their full text
 * because the parser's default conversion can be off in the last bits. The parser calls Builder
 * for each token, Builder pushes onto a value stack, and parseExactJson releases the finished
 * value only after checking for errors and leftover text.
 */
#include "arena/record/exact_json.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>
#include <cmath>

#include "link/json_number.hpp"

namespace flywild::arena {

namespace {

using boost::json::error_code;
using boost::json::string_view;

// Arrays and objects nested deeper than this make the parse fail with an error.
constexpr std::size_t maximumNesting = 64;

// Builds the value on a value_stack as the parser reports it; numbers with
// a fraction or an exponent are read again from their whole text.
class Builder {
 public:
  // The parser requires these four limits of its handler; the largest size_t means no limit in
  // practice.
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  boost::json::value_stack stack;

  bool on_document_begin(error_code&) {
    stack.reset();
    return true;
  }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t size, error_code&) {
    // Folds the last size key and value pairs on the stack into one object: 2 for {"a":1,"b":2}.
    stack.push_object(size);
    return true;
  }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t size, error_code&) {
    stack.push_array(size);
    return true;
  }
  bool on_key_part(string_view piece, std::size_t, error_code&) {
    // Pieces gather on the stack until push_key or push_string joins them with the last one.
    stack.push_chars(piece);
    return true;
  }
  bool on_key(string_view piece, std::size_t, error_code&) {
    stack.push_key(piece);
    return true;
  }
  bool on_string_part(string_view piece, std::size_t, error_code&) {
    stack.push_chars(piece);
    return true;
  }
  bool on_string(string_view piece, std::size_t, error_code&) {
    stack.push_string(piece);
    return true;
  }
  bool on_number_part(string_view piece, error_code&) {
    number_.append(piece.data(), piece.size());
    return true;
  }
  bool on_int64(std::int64_t value, string_view, error_code&) {
    // An integer needs no second reading, but pieces of it may have been gathered; left there,
    // they would be put in front of the next double.
    number_.clear();
    stack.push_int64(value);
    return true;
  }
  bool on_uint64(std::uint64_t value, string_view, error_code&) {
    number_.clear();
    stack.push_uint64(value);
    return true;
  }
  bool on_double(double value, string_view rest, error_code&) {
    // rest is only the last piece of the number, so it completes what on_number_part gathered
    // before the whole is read.
    number_.append(rest.data(), rest.size());
    const double exact = json::readDouble(number_);
    number_.clear();
    // Falls back to the parser's own value when the second reading gives NaN.
    stack.push_double(std::isnan(exact) ? value : exact);
    return true;
  }
  bool on_bool(bool value, error_code&) {
    stack.push_bool(value);
    return true;
  }
  bool on_null(error_code&) {
    stack.push_null();
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  std::string number_;
};

}  // namespace

std::optional<boost::json::value> parseExactJson(std::string_view text, std::string& error) {
  boost::json::parse_options options;
  options.max_depth = maximumNesting;
  boost::json::basic_parser<Builder> parser(options);
  error_code code;
  // false says that no more text follows, so a text that breaks off midway is an error rather than
  // a pause.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), code);
  if (code) {
    error = code.message();
    return std::nullopt;
  }
  // The parser stops after the first value without an error, so for "1 2" used falls short of the
  // size.
  if (used != text.size()) {
    error = "more after the end of the JSON text";
    return std::nullopt;
  }
  return parser.handler().stack.release();
}

}  // namespace flywild::arena
