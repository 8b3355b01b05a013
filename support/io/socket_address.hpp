// A socket address from an address's text, for bind and connect.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

namespace flywild {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;  // the size of the address storage holds

  int family() const { return storage.ss_family; }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
  // The port it holds, in host order.
  int port() const;
};

// host, an IPv6 or IPv4 address as text ("::1", "127.0.0.1"), at port.
// Absent for anything else (a host name, an address with a port).
std::optional<SocketAddress> socketAddress(const std::string& host, int port);

}  // namespace flywild
