// The arena's web view server: serves the page's files (compiled into the
// program) over HTTP and the game's ticks over a WebSocket, on the arena's
// own io_context and thread. No request path reaches the file system.
//
// GET /            the page (also /index.html and the page's other files)
// GET /session.json {"Mode":"live"} or {"Mode":"replay","Name":FILE}, with
//                  "CutShort":WHAT for a record that ends inside a line
// GET /record      in a replay: the whole record
// GET /event_text.js the events' wording (arena/game/event_text.hpp), as a
//                  JavaScript module for the page
// GET /record_format.js the record's format name, version and keys
//                  (arena/server/record_format.hpp), likewise
// GET /live        a WebSocket: the record header as the first message, then
//                  one message per tick, each a record line
// Anything else is 404 (405 for a method other than GET or HEAD). A viewer
// that reads slowly holds at most the message in flight and the newest one;
// a viewer that sends anything is closed. When the connections are at
// their limit, a new one takes the place of the one that has waited longest
// for a request, so that connections which send nothing cannot keep others
// out; it is refused only when all are busy.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "arena/server/latest_line.hpp"

namespace flywild::arena {

struct WebOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port
  // Set for a replay: the record's text and its file name. Absent: live.
  std::optional<std::string> record;
  std::string recordName;
  std::string recordCutShort;  // how the record is cut short, if it is
  // HTTP and WebSocket together, and at most half the process's descriptor
  // limit.
  std::size_t maxConnections = 512;
  std::function<void(std::string_view)> log;  // one call per log line; may be empty
};

// Counters since the server started; read on the io_context's thread.
struct WebStats {
  std::int64_t requests = 0;
  std::int64_t notFound = 0;
  std::int64_t refused = 0;        // new connections closed at once: all others were busy
  std::int64_t evicted = 0;        // idle connections closed to make room for a new one
  std::int64_t viewers = 0;        // WebSocket viewers now
  std::int64_t droppedFrames = 0;  // frames replaced unsent by a newer one
};

struct WebServerState;

class WebServer {
 public:
  // Binds and listens; null, with error set, when the address cannot be used.
  static std::unique_ptr<WebServer> listen(boost::asio::io_context& io, WebOptions options,
                                           std::string& error);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;
  WebServer(WebServer&&) = delete;
  WebServer& operator=(WebServer&&) = delete;

  std::uint16_t port() const;

  // Starts accepting.
  void start();

  // Closes the listener and every connection. Calling it again does nothing.
  void stop();

  // The first message every live viewer gets (the record header); later
  // viewers get the one set last.
  void setHeader(std::string line);

  // Sends a tick's record line to every live viewer; a viewer that falls
  // behind gets the newest. A line published with LatestLine::Slot::aside
  // (the players' figures) is replaced only by the next such line, so that
  // a slow viewer gets it too.
  void publish(const std::string& line, LatestLine::Slot slot = LatestLine::Slot::newest);

  // Whether any live viewer would get a published line.
  bool hasViewers() const;

  const WebStats& stats() const;

 private:
  explicit WebServer(std::shared_ptr<WebServerState> state);
  std::shared_ptr<WebServerState> state_;
};

}  // namespace flywild::arena
