#include "arena/terminal/keys.hpp"

#include <array>
#include <optional>
#include <utility>

namespace flywild::arena {

namespace {

constexpr char escape = '\x1b';

// The sequences terminals send for the keys, after the escape byte: ANSI
// (CSI), application mode (SS3) and the numbered forms of Home and End.
constexpr std::array<std::pair<std::string_view, Key>, 12> sequences = {{
    {"[C", Key::forward},
    {"OC", Key::forward},
    {"[D", Key::back},
    {"OD", Key::back},
    {"[H", Key::start},
    {"OH", Key::start},
    {"[1~", Key::start},
    {"[7~", Key::start},
    {"[F", Key::end},
    {"OF", Key::end},
    {"[4~", Key::end},
    {"[8~", Key::end},
}};

std::optional<Key> plainKey(char byte) {
  switch (byte) {
    case ' ':
      return Key::pause;
    case '+':
    case '=':
      return Key::faster;
    case '-':
    case '_':
      return Key::slower;
    case 'q':
    case 'Q':
      return Key::quit;
    default:
      return std::nullopt;
  }
}

// A CSI sequence ends with a byte from @ to ~; an SS3 one with its second.
bool sequenceComplete(std::string_view afterEscape) {
  if (afterEscape.empty()) return false;
  if (afterEscape[0] == 'O') return afterEscape.size() >= 2;
  if (afterEscape[0] != '[') return true;
  return afterEscape.size() >= 2 && afterEscape.back() >= '@' && afterEscape.back() <= '~';
}

}  // namespace

std::vector<Key> KeyReader::feed(std::string_view bytes) {
  std::vector<Key> keys;
  for (char byte : bytes) {
    if (!pending_.empty()) {
      pending_ += byte;
      const std::string_view afterEscape = std::string_view(pending_).substr(1);
      if (!sequenceComplete(afterEscape)) continue;
      for (const auto& [sequence, key] : sequences) {
        if (sequence == afterEscape) keys.push_back(key);
      }
      // An escape followed by anything else: the escape key alone, then
      // that byte as itself.
      const bool introduced = afterEscape[0] == '[' || afterEscape[0] == 'O';
      pending_.clear();
      if (!introduced && byte == escape) {
        pending_ = byte;
      } else if (!introduced) {
        if (const std::optional<Key> key = plainKey(byte)) keys.push_back(*key);
      }
      continue;
    }
    if (byte == escape) {
      pending_ = byte;
    } else if (const std::optional<Key> key = plainKey(byte)) {
      keys.push_back(*key);
    }
  }
  return keys;
}

}  // namespace flywild::arena
