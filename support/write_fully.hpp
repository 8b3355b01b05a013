// Writing a whole text to a file descriptor.
#pragma once

#include <string_view>

namespace flywild {

// Writes all of text to the descriptor, continuing after short writes and
// interruptions; false when a write fails.
bool writeFully(int descriptor, std::string_view text);

}  // namespace flywild
