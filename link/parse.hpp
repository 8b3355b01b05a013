// Decoding one line from the game server into a Message.
#pragma once

#include <string_view>

#include "world/records.hpp"

namespace flywild {

// Decodes one received line (without its line feed) into a new Message.
// Never fails: a line that is not exactly one JSON object yields an empty
// Message; a field whose value has the wrong kind keeps its zero value while
// the rest of the line decodes. Missile headings are converted from degrees
// to radians. Safe to call from any thread; a line nested the deepest
// accepted (10000 levels) takes about 1 MB of the caller's stack, several
// MB in an unoptimised sanitizer build, and deeper lines are rejected as
// soon as they pass that depth.
Message parse(std::string_view line);

}  // namespace flywild
