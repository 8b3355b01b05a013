// Parsing one JSON text into a boost::json::value whose doubles are the
// correctly rounded values of their decimal text, so that a value written by
// the serializer and read back here is the same double, bit for bit.
#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace flywild::arena {

// The value of text, one complete JSON text (blanks around it allowed).
// Absent, with error set to a short reason, when text is not JSON. Nesting
// deeper than 64 levels is an error.
std::optional<boost::json::value> parseExactJson(std::string_view text, std::string& error);

}  // namespace flywild::arena
