// Rewriting the few well-formed JSON constructs the SAX parser rejects.
#pragma once

#include <string>
#include <string_view>

namespace flywild::json {

// Copies text into out, rewriting into forms the parser accepts, with the
// same meaning for the decoder:
//  - a \u escape of a surrogate that is not part of a high-low pair becomes
//    \ufffd (the replacement character it reads as);
//  - a number whose exponent has ten or more significant digits becomes an
//    equivalent number with a short exponent ("1e400", "-1e-400", "0e0").
// Text that is not well-formed stays not well-formed. Returns whether
// anything was rewritten; out is unspecified when nothing was.
bool rewriteForParser(std::string_view text, std::string& out);

}  // namespace flywild::json
