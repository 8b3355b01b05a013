// Player command lines: split into words as a POSIX shell splits them, but
// without running a shell or expanding anything, and written back as text
// that a shell would split into the same words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flywild::arena {

// The words of a command line. Blanks (space, tab, line feed) separate
// words; 'single quotes' keep everything literally; "double quotes" keep
// everything but a backslash before \ " $ ` or a line feed; a backslash
// outside quotes keeps the next character. Nothing is expanded ($, ~, *
// and braces are plain characters). Absent, with error set, for an
// unterminated quote, a trailing backslash or a line with no words.
std::optional<std::vector<std::string>> splitCommand(std::string_view line, std::string& error);

// The words as one line that splitCommand turns back into the same words:
// words made only of safe characters as they are, others in single quotes.
std::string joinCommand(const std::vector<std::string>& words);

// Every "{key}" in word replaced by its value, for each (key, value) pair;
// other text, other braces included, stays as it is.
std::string fillPlaceholders(std::string word,
                             const std::vector<std::pair<std::string, std::string>>& values);

// The program word of a command line as it is to be run: a word with a '/'
// made absolute (from the current folder) when it names an executable
// file; a bare name as it is when PATH holds such a program. Absent, with
// error set to what is wrong and where it was looked for, otherwise.
std::optional<std::string> resolveProgram(const std::string& word, std::string& error);

}  // namespace flywild::arena
