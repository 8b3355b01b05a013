/*
 * Opens a listening TCP socket from an address's text and hands out its clients one at a time.
 * Whichever step of the constructor fails, fd_ ends at -1, and accept and the destructor test for
 * that before they use the descriptor. The port is known only once the socket is bound.
 */
#include "support/io/listener.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/io/socket_address.hpp"
#include "support/io/wait_ready.hpp"

namespace flywild {

Listener::Listener(const std::string& host, int port, int receiveBuffer) {
  std::optional<SocketAddress> address = socketAddress(host, port);
  if (!address) return;
  fd_ = ::socket(address->family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (receiveBuffer > 0) {
    // Accepted sockets inherit it; set before listen so the window fits.
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  // getsockname overwrites address with what was really bound, so a requested port 0 has become
  // the system's choice when port_ is read from it below.
  if (::bind(fd_, address->get(), address->length) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, address->get(), &address->length) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = address->port();
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

int Listener::accept(std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0 || !waitReady(fd_, POLLIN, deadline)) return -1;
  const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return -1;
  const int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return client;
}

}  // namespace flywild
