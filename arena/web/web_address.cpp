/*
 * Splits the option's text into address and port, keeping the default host of WebAddress when none
 * is given.
 */
#include "arena/web/web_address.hpp"

#include <fmt/format.h>

#include <charconv>

namespace flywild::arena {

std::optional<WebAddress> parseWebAddress(std::string_view text, std::string& error) {
  WebAddress address;
  std::string_view port = text;
  // The last colon splits the text, so "::1:9" gives host "::1" and port 9.
  if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    std::string_view host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    if (host.empty()) {
      error = fmt::format("--web {}: no address before the colon", text);
      return std::nullopt;
    }
    address.host = std::string(host);
  }
  unsigned value = 0;
  const auto [end, status] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first non-digit, so "80x" fails by its end; "[::1]" splits inside the
  // brackets and fails on "1]".
  if (port.empty() || status != std::errc() || end != port.data() + port.size() || value > 65535) {
    error = fmt::format("--web {}: the port must be a number from 0 to 65535", text);
    return std::nullopt;
  }
  address.port = static_cast<std::uint16_t>(value);
  return address;
}

}  // namespace flywild::arena
