#include "arena/players/command.hpp"

#include <algorithm>
#include <utility>

namespace flywild::arena {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

bool isSafe(char c) {
  static constexpr std::string_view safe = "_-+=./:,@%^{}";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         safe.find(c) != std::string_view::npos;
}

// Characters a backslash escapes inside double quotes.
bool escapableInDoubleQuotes(char c) {
  return c == '\\' || c == '"' || c == '$' || c == '`' || c == '\n';
}

}  // namespace

std::optional<std::vector<std::string>> splitCommand(std::string_view line, std::string& error) {
  std::vector<std::string> words;
  std::string word;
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
        if (line[i] == '\\' && i + 1 < line.size() && escapableInDoubleQuotes(line[i + 1])) {
          if (line[i + 1] != '\n') word += line[i + 1];
          i += 2;
        } else {
          word += line[i++];
        }
      }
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
    if (!word.empty() && std::all_of(word.begin(), word.end(), isSafe)) {
      line += word;
      continue;
    }
    line += '\'';
    for (const char c : word) {
      if (c == '\'') {
        line += "'\\''";
      } else {
        line += c;
      }
    }
    line += '\'';
  }
  return line;
}

std::string fillPlaceholders(std::string word,
                             const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    const std::string placeholder = "{" + key + "}";
    std::size_t at = 0;
    while ((at = word.find(placeholder, at)) != std::string::npos) {
      word.replace(at, placeholder.size(), value);
      at += value.size();
    }
  }
  return word;
}

}  // namespace flywild::arena
