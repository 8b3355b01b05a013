// The --web option's value: [ADDR:]PORT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace flywild::arena {

struct WebAddress {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
};

// Reads "PORT", "ADDR:PORT" or "[IPv6]:PORT" (PORT 0 to 65535; 0: any free
// port). Absent, with error set, for anything else. The address is checked
// when the server binds it.
std::optional<WebAddress> parseWebAddress(std::string_view text, std::string& error);

}  // namespace flywild::arena
