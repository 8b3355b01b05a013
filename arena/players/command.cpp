/*
 * Takes player command lines apart, puts them back together and finds the program they name.
 * splitCommand walks the line once and removes the quoting; joinCommand adds just enough quoting
 * for splitCommand, or a shell, to get the same words back. A change to the quoting rules of one
 * therefore has to be matched in the other. fillPlaceholders and resolveProgram work on single
 * words, and the functions share no state.
 */
#include "arena/players/command.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace flywild::arena {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// Braces, commas and dots count as safe one by one; needsQuotes looks at their combinations.
bool isSafe(char c) {
  static constexpr std::string_view safe = "_-+=./:,@%^{}";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         safe.find(c) != std::string_view::npos;
}

// Whether a shell would read word as something other than itself: a
// character it treats specially, braces it would expand ("x{1,2}",
// "{1..3}"; a lone "{port}" stays as it is), or an assignment in the place
// of the program.
bool needsQuotes(std::string_view word, bool first) {
  // An empty word has to become '' or it would vanish from the line.
  if (word.empty() || !std::all_of(word.begin(), word.end(), isSafe)) return true;
  const bool braces = word.find('{') != std::string_view::npos;
  if (braces &&
      (word.find(',') != std::string_view::npos || word.find("..") != std::string_view::npos)) {
    return true;
  }
  // Relies on npos being the largest value. "A=1" has '=' at 1 and no slash, so it is quoted;
  // "./a=b/bot" has its slash first, at 1 against 3, and stays plain; a word without '=' never
  // compares less.
  return first && word.find('=') < word.find('/');
}

// Characters a backslash escapes inside double quotes.
bool escapableInDoubleQuotes(char c) {
  return c == '\\' || c == '"' || c == '$' || c == '`' || c == '\n';
}

}  // namespace

std::optional<std::vector<std::string>> splitCommand(std::string_view line, std::string& error) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty quoted word from no word at all: '' sets this while word stays empty, so an
  // empty word is still pushed.
  bool inWord = false;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (isBlank(c)) {
      if (inWord) words.push_back(std::exchange(word, {}));
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      if (i + 1 == line.size()) {
        error = "the command ends in a backslash";
        return std::nullopt;
      }
      // A backslash before a line feed joins the lines.
      if (line[i + 1] != '\n') word += line[i + 1];
      i += 2;
    } else if (c == '\'') {
      const std::size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) {
        error = "the command has an unterminated single quote";
        return std::nullopt;
      }
      word += line.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (c == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') {
        // Before any other character the backslash is kept as text, so "\e" gives both characters,
        // while "\$" gives only the dollar sign.
        if (line[i] == '\\' && i + 1 < line.size() && escapableInDoubleQuotes(line[i + 1])) {
          if (line[i + 1] != '\n') word += line[i + 1];
          i += 2;
        } else {
          word += line[i++];
        }
      }
      // Reaching the end means no closing quote was seen; otherwise i stands on it and is moved
      // past.
      if (i == line.size()) {
        error = "the command has an unterminated double quote";
        return std::nullopt;
      }
      ++i;
    } else {
      word += c;
      ++i;
    }
  }
  if (inWord) words.push_back(std::move(word));
  if (words.empty()) {
    error = "the command is empty";
    return std::nullopt;
  }
  return words;
}

std::string joinCommand(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    if (!needsQuotes(word, line.empty())) {
      line += word;
      continue;
    }
    line += '\'';
    for (const char c : word) {
      if (c == '\'') {
        // A single quote cannot appear inside single quotes, so the quoting is closed, an escaped
        // quote added and the quoting reopened: it's becomes 'it'\''s'.
        line += "'\\''";
      } else {
        line += c;
      }
    }
    line += '\'';
  }
  return line;
}

std::optional<std::string> resolveProgram(const std::string& word, std::string& error) {
  namespace fs = std::filesystem;
  const auto runnable = [](const fs::path& path) {
    std::error_code ignored;
    constexpr fs::perms anyExecute =
        fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    // Folders can carry execute bits too, so the regular file test comes first. access() then asks
    // whether this very process may run the file.
    return fs::is_regular_file(path, ignored) &&
           (fs::status(path, ignored).permissions() & anyExecute) != fs::perms::none &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (word.find('/') != std::string::npos) {
    std::error_code code;
    const fs::path absolute = fs::absolute(word, code).lexically_normal();
    if (!code && runnable(absolute)) return absolute.string();
    std::error_code ignored;
    error = fs::exists(absolute, ignored)
                ? fmt::format("{} is not an executable file", absolute.string())
            : absolute == fs::path(word)
                ? fmt::format("there is no program {}", word)
                : fmt::format("there is no program {} (looked for {})", word, absolute.string());
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "";
  while (true) {
    // Without a further colon, find gives npos and min turns it into the length, which marks the
    // last folder.
    const std::size_t colon = std::min(folders.find(':'), folders.size());
    const std::string_view folder = folders.substr(0, colon);
    // An empty entry in PATH means the current folder. An unset PATH is read as one such entry.
    if (runnable(fs::path(folder.empty() ? "." : folder) / word)) return word;
    if (colon == folders.size()) break;
    folders.remove_prefix(colon + 1);
  }
  error = fmt::format("there is no program {} in PATH", word);
  return std::nullopt;
}

std::string fillPlaceholders(std::string word,
                             const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    const std::string placeholder = "{" + key + "}";
    std::size_t at = 0;
    while ((at = word.find(placeholder, at)) != std::string::npos) {
      word.replace(at, placeholder.size(), value);
      // Continues behind the inserted value, so a value that contains its own placeholder does not
      // loop forever. Pairs later in the list do see the inserted text.
      at += value.size();
    }
  }
  return word;
}

}  // namespace flywild::arena
