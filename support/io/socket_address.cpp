/*
 * Converts between an address's text with a port and the binary form the socket calls take,
 * viewing one storage as either the IPv6 or the IPv4 structure.
 */
#include "support/io/socket_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace flywild {

std::optional<SocketAddress> socketAddress(const std::string& host, int port) {
  SocketAddress address;
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
  auto* in4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  // inet_pton accepts only a complete numeric address and looks nothing up, so a name such as
  // "localhost" fails both attempts and gives nullopt.
  if (::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    // The length is that of the family's own structure, not of the larger storage around it.
    address.length = sizeof *in6;
  } else if (::inet_pton(AF_INET, host.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<std::uint16_t>(port));
    address.length = sizeof *in4;
  } else {
    return std::nullopt;
  }
  return address;
}

int SocketAddress::port() const {
  if (family() == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

}  // namespace flywild
