/*
 * Opens a client TCP connection from a "host:port" string and sends text over it. dial checks the
 * address before it resolves the host, then tries the results one after another; the first that
 * connects is returned, and the caller owns that socket. When dial gives up, it fills error and
 * returns nothing.
 */
#include "link/connection.hpp"

#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "support/io/write_fully.hpp"

namespace flywild {

std::string serverAddress(std::string_view host, long long port) {
  return fmt::format("{}:{}", host, port);
}

std::optional<int> dial(std::string_view address, std::string& error) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    error = "missing port in address";
    return std::nullopt;
  }
  std::string_view host = address.substr(0, colon);
  const std::string_view portText = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  long long port = -1;
  const auto [end, status] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // from_chars stops at the first character that is not a digit, so the end check refuses "80x",
  // and an empty port fails through status. A signed type also lets "-5" parse, hence the lower
  // bound.
  if (status != std::errc() || end != portText.data() + portText.size() || port < 0 ||
      port > 65535) {
    error = "port out of range";
    return std::nullopt;
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // An address like ":54321" has an empty host and dials localhost. The copy also supplies the
  // terminating zero that getaddrinfo needs and a string_view does not promise.
  const std::string hostText(host.empty() ? "localhost" : host);
  const std::string service = std::to_string(port);
  if (const int status = ::getaddrinfo(hostText.c_str(), service.c_str(), &hints, &found)) {
    error = fmt::format("lookup {}: {}", hostText, ::gai_strerror(status));
    return std::nullopt;
  }
  int lastErrno = 0;
  for (const addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
    const int socket =
        ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
    if (socket < 0) {
      lastErrno = errno;
      continue;
    }
    int result = 0;
    do {
      result = ::connect(socket, candidate->ai_addr, candidate->ai_addrlen);
    } while (result < 0 && errno == EINTR);
    if (result == 0) {
      // Command lines are tiny and must leave at once.
      const int on = 1;
      ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ::freeaddrinfo(found);
      return socket;
    }
    // Kept before close, which may overwrite errno. A later failure replaces it, so error
    // describes the last candidate tried.
    lastErrno = errno;
    ::close(socket);
  }
  ::freeaddrinfo(found);
  error = std::strerror(lastErrno);
  return std::nullopt;
}

void writeAll(int socket, std::string_view text) {
  sendFully(socket, text);
}

}  // namespace flywild
