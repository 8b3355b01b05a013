/*
 * Puts a running game on the web by handing its lines to a WebServer. start binds the address,
 * sets a first header and only then begins to accept; from there recordLine and figuresLine pass
 * lines on, and watched tells whether a viewer is connected.
 */
#include "arena/web/live_view.hpp"

#include <fmt/format.h>

#include "arena/server/server.hpp"
#include "arena/server/state_json.hpp"

namespace flywild::arena {

std::unique_ptr<LiveWebView> LiveWebView::start(boost::asio::io_context& io,
                                                const WebAddress& address, std::uint64_t seed,
                                                int tickRate,
                                                std::function<void(std::string_view)> log,
                                                std::string& error) {
  WebOptions options;
  options.host = address.host;
  options.port = address.port;
  options.log = std::move(log);
  std::unique_ptr<WebServer> server = WebServer::listen(io, std::move(options), error);
  if (!server) return nullptr;
  // Set before connections are accepted, so a viewer that joins ahead of the first recordLine
  // header still gets one.
  server->setHeader(recordHeader(seed, tickRate, {}));
  server->start();
  return std::unique_ptr<LiveWebView>(new LiveWebView(std::move(server), address.host));
}

LiveWebView::LiveWebView(std::unique_ptr<WebServer> server, std::string host)
    : server_(std::move(server)), host_(std::move(host)) {}

void LiveWebView::recordLine(const std::string& line, bool header) {
  if (header) {
    server_->setHeader(line);
  } else {
    server_->publish(line);
  }
}

void LiveWebView::figuresLine(const std::string& line) {
  server_->publish(line, LatestLine::Slot::aside);
}

bool LiveWebView::watched() const {
  return server_->hasViewers();
}

std::string LiveWebView::url() const {
  // Asks the server for the port, since port 0 is settled at the bind.
  return webUrl(host_, server_->port());
}

void LiveWebView::stop() {
  server_->stop();
}

std::string webUrl(const std::string& host, std::uint16_t port) {
  std::string shown = reachableHost(host);
  // A colon marks IPv6: "::1" becomes "[::1]", which keeps the port apart.
  if (shown.find(':') != std::string::npos) shown = "[" + shown + "]";
  return fmt::format("http://{}:{}/", shown, port);
}

}  // namespace flywild::arena
