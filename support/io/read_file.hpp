// Reading a whole file or everything a descriptor yields.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace flywild {

// The whole content of the file at path, byte for byte. Absent, with error
// set to "PATH: reason", when it cannot be opened or a read fails. Reads to
// the end, so files whose size the system does not know (/proc) read whole.
std::optional<std::string> readFile(const std::filesystem::path& path, std::string& error);

// Everything the descriptor yields until its end, continuing after short
// reads and interruptions; blocks while a pipe or socket has nothing yet.
// Absent, with error set to the reason, when a read fails. The descriptor
// stays open and is the caller's.
std::optional<std::string> readToEnd(int descriptor, std::string& error);

}  // namespace flywild
