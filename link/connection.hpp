// The TCP connection to the game server: opening it and writing lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace flywild {

// Joins host and port the way the server address is written, "host:port",
// with nothing added around the host (an IPv6 address stays unbracketed).
std::string serverAddress(std::string_view host, long long port);

// Opens a TCP connection to address ("host:port", split at the last colon,
// so "::1:54321" works; a bracketed "[::1]:54321" works too). The host may be
// a name, which the system resolves. Returns the socket, or absent with
// `error` saying why (unknown host, connection refused, port out of range).
std::optional<int> dial(std::string_view address, std::string& error);

// Writes all of text to the socket. A failure is ignored: a broken link
// raises no signal here, and the receiver notices the loss.
void writeAll(int socket, std::string_view text);

}  // namespace flywild
