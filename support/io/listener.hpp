// A listening TCP socket for tests and measuring harnesses: bound to one
// address (a loopback one, as a rule), accepting with a deadline.
#pragma once

#include <chrono>
#include <string>

namespace flywild {

class Listener {
 public:
  // Listens on host, an IPv4 or IPv6 address ("127.0.0.1", "::1"), at port
  // (0: one the system chooses). receiveBuffer, when positive, bounds the
  // kernel's buffering of what each accepted client sends (to play a reader
  // that is slow). ok() tells whether it worked.
  explicit Listener(const std::string& host = "127.0.0.1", int port = 0, int receiveBuffer = 0);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  Listener(Listener&&) = delete;
  Listener& operator=(Listener&&) = delete;

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }

  // The next client's socket (close-on-exec, Nagle off), which the caller
  // owns and closes; -1 when none connects before the deadline.
  int accept(std::chrono::steady_clock::time_point deadline);

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace flywild
