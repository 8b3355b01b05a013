// The web view of a live game: a web server whose viewers get the game's
// record header and then every tick's record line.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "arena/game/game.hpp"
#include "arena/web/web_address.hpp"
#include "arena/web/web_server.hpp"

namespace flywild::arena {

class LiveWebView {
 public:
  // Listens on address and starts serving; null, with error set, when the
  // address cannot be used. Runs on io's thread, like the game.
  static std::unique_ptr<LiveWebView> start(boost::asio::io_context& io, const WebAddress& address,
                                            std::uint64_t seed, int tickRate,
                                            std::function<void(std::string_view)> log,
                                            std::string& error);

  // After each tick: the first one also fixes the header's players; the
  // line is built only when someone watches.
  void tick(const World& world, const TickInput& input);

  // The address to open in a browser.
  std::string url() const;

  void stop();

  const WebServer& server() const { return *server_; }

 private:
  LiveWebView(std::unique_ptr<WebServer> server, std::string host, std::uint64_t seed,
              int tickRate);

  std::unique_ptr<WebServer> server_;
  std::string host_;
  std::uint64_t seed_;
  int tickRate_;
};

// The address to open in a browser for a server on host and port: loopback
// for a server on every interface, IPv6 addresses in brackets.
std::string webUrl(const std::string& host, std::uint16_t port);

}  // namespace flywild::arena
