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

  // A line of the game's record: the header (with the players of the first
  // tick) for viewers to come, or a tick's line for those watching.
  void recordLine(const std::string& line, bool header);

  // The players' figures so far (liveFiguresLine) for those watching; the
  // page shows the latest it got beside the scoreboard.
  void figuresLine(const std::string& line);

  // Whether anyone watches, that is, wants the ticks' lines.
  bool watched() const;

  // The address to open in a browser.
  std::string url() const;

  void stop();

  const WebServer& server() const { return *server_; }

 private:
  LiveWebView(std::unique_ptr<WebServer> server, std::string host);

  std::unique_ptr<WebServer> server_;
  std::string host_;
};

// The address to open in a browser for a server on host and port: loopback
// for a server on every interface, IPv6 addresses in brackets.
std::string webUrl(const std::string& host, std::uint16_t port);

}  // namespace flywild::arena
