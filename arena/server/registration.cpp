/*
 * Checks the line a client registers with and settles the name it gets, keeping no state: the
 * caller of uniqueName() supplies the test for taken names.
 */
#include "arena/server/registration.hpp"

#include <algorithm>

#include "arena/game/rules.hpp"

namespace flywild::arena {

std::optional<std::string> registrationName(std::string_view line) {
  constexpr std::string_view prefix = "NAME ";
  if (!line.starts_with(prefix)) return std::nullopt;
  const std::string_view name = line.substr(prefix.size());
  const bool printable =
      std::all_of(name.begin(), name.end(), [](char c) { return c >= ' ' && c <= '~'; });
  if (name.empty() || name.size() > maxNameBytes || !printable) return std::nullopt;
  return std::string(name);
}

std::string uniqueName(const std::string& wanted,
                       const std::function<bool(const std::string&)>& taken) {
  if (!taken(wanted)) return wanted;
  // With bob and bob#2 taken, the loop tries bob#2, then returns bob#3.
  for (int suffix = 2;; ++suffix) {
    std::string candidate = wanted + "#" + std::to_string(suffix);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace flywild::arena
