/*
 * Serves the browser page, the session's description and either a recorded game or a live one.
 * accept takes a connection and gives it to an HttpSession, which reads a request, answers from
 * memory and reads again, or hands its socket to a Viewer on an upgrade to /live. publish offers a
 * line to the joined viewers, each of which writes one message at a time. Connections, acceptor
 * and WebServer share one WebServerState without locks, so calls must come from the thread that
 * runs the io_context. The order of use is listen, setHeader, start, and stop to end it.
 */
#include "arena/web/web_server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <cerrno>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "arena/game/event_text.hpp"
#include "arena/server/latest_line.hpp"
#include "arena/server/record_format.hpp"
#include "arena/server/state_json.hpp"
#include "arena/web/page_files.hpp"

namespace flywild::arena {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Everything the server's connections share. Connections hold it alive;
// once stopped, none of them starts anything new.
struct WebServerState {
  WebServerState(asio::io_context& context, WebOptions webOptions)
      : options(std::move(webOptions)), acceptor(context), acceptRetry(context) {}

  void log(std::string_view line) const {
    if (options.log) options.log(line);
  }

  WebOptions options;
  tcp::acceptor acceptor;
  bool stopped = false;
  std::string header;
  WebStats stats;
  // Counts up from 1 and is not reused, so the maps keyed by it run in the order of acceptance.
  std::uint64_t nextConnection = 1;
  std::size_t connectionLimit = 0;  // options.maxConnections within the descriptor limit
  asio::steady_timer acceptRetry;
  // Every open connection's close, and the live viewers' senders, by number.
  std::map<std::uint64_t, std::function<void()>> closers;
  // The connections waiting for a request, oldest first: the first to go
  // when a new one needs the room.
  std::map<std::uint64_t, std::function<void()>> waiting;
  std::map<std::uint64_t, std::function<void(const std::string&, LatestLine::Slot)>> viewers;
};

namespace {

using Shared = std::shared_ptr<WebServerState>;

// Limits that keep one client from holding more than its share.
constexpr std::size_t headerLimitBytes = std::size_t{8} * 1024;
constexpr std::size_t viewerMessageLimitBytes = 1024;
// Runs from the start of the wait for a request, so it also ends an idle kept-alive connection,
// and it stays in force while the answer is written.
constexpr auto requestTimeout = std::chrono::seconds(10);
constexpr auto handshakeTimeout = std::chrono::seconds(10);
constexpr auto viewerIdleTimeout = std::chrono::seconds(30);

std::string_view contentType(std::string_view path) {
  // The size test comes first because the subtraction would wrap round for a path shorter than the
  // suffix.
  const auto endsWith = [path](std::string_view suffix) {
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  if (endsWith(".html")) return "text/html; charset=utf-8";
  if (endsWith(".js")) return "text/javascript; charset=utf-8";
  if (endsWith(".css")) return "text/css; charset=utf-8";
  if (endsWith(".json")) return "application/json";
  return "application/octet-stream";
}

// The page's module of the events' wording, from the arena's own.
std::string eventTextModule() {
  boost::json::object wordings;
  for (TickEvent::Kind kind : eventKinds) wordings[eventWord(kind)] = eventWording(kind);
  return "// The wording of the arena's events, from arena/game/event_text.cpp.\n"
         "export const eventWordings = " +
         boost::json::serialize(wordings) + ";\n";
}

// The page's module of the record's format, from the arena's own: its name,
// version and keys, and the keys a tick needs to be shown.
std::string recordFormatModule() {
  std::string module =
      "// The record's format, from arena/server/record_format.hpp.\n"
      "export const recordFormatName = " +
      boost::json::serialize(boost::json::string(recordFormatName)) +
      ";\n"
      "export const recordVersion = " +
      std::to_string(recordVersion) + ";\n";
  // Each group becomes one exported constant that maps its names to the record's keys, so the page
  // can take the keys from here rather than repeat them.
  for (const NamedKeyGroup& group : recordKeyGroups) {
    boost::json::object keys;
    for (const NamedKey& named : group.keys) keys[named.name] = named.key;
    module +=
        "export const " + std::string(group.name) + " = " + boost::json::serialize(keys) + ";\n";
  }
  boost::json::array shown;
  for (std::string_view key : recordShownTickKeys) shown.emplace_back(key);
  return module + "export const shownTickKeys = " + boost::json::serialize(shown) + ";\n";
}

// Compares the whole path with the compiled-in list and touches no disk; null when nothing
// matches. Case matters, and "/" stands for "/index.html".
const PageFile* pageFile(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const PageFile& file : pageFiles()) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

// A WebSocket viewer of the live game: the header first, then every tick it
// keeps up with (at most the message in flight and the newest wait). A
// viewer has nothing to say: any message closes it.
class Viewer : public std::enable_shared_from_this<Viewer> {
 public:
  Viewer(Shared state, tcp::socket socket, std::uint64_t number)
      : state_(std::move(state)), socket_(std::move(socket)), number_(number) {}

  void accept(const http::request<http::empty_body>& request) {
    // The last value turns on pings: a silent peer is pinged, and one that does not answer is
    // dropped once the 30 idle seconds are over.
    socket_.set_option(websocket::stream_base::timeout{handshakeTimeout, viewerIdleTimeout, true});
    socket_.read_message_max(viewerMessageLimitBytes);
    socket_.text(true);
    // Registered before the handshake so that stop can reach a viewer still in it. The weak
    // pointer keeps the map from holding the viewer alive; the pending operations do that.
    state_->closers[number_] = [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->close();
    };
    socket_.async_accept(request, [self = shared_from_this()](error_code error) {
      if (error || self->closed_) {
        self->close();
        return;
      }
      self->joined();
    });
  }

 private:
  void joined() {
    state_->viewers[number_] = [weak = weak_from_this()](const std::string& line,
                                                         LatestLine::Slot slot) {
      if (auto self = weak.lock()) self->send(line, slot);
    };
    state_->stats.viewers += 1;
    counted_ = true;
    // Nothing has been offered yet, so the header is written at once and ticks wait behind it. No
    // publish can come between, since registering and sending happen in one handler.
    send(state_->header);
    read();
  }

  void read() {
    // A read stays pending although no message is wanted: Beast handles pings, pongs and the
    // peer's close frame while a read is active.
    socket_.async_read(buffer_, [self = shared_from_this()](error_code error, std::size_t) {
      if (self->closed_) return;
      if (error) {
        // Too large a message, or no WebSocket at all: Beast has answered
        // with its close code where it could.
        self->state_->log(fmt::format("web viewer {} closed: {}", self->number_, error.message()));
        self->close();
        return;
      }
      self->state_->log(fmt::format("web viewer {} sent a message; closing it", self->number_));
      self->socket_.async_close(websocket::close_code::policy_error,
                                [self](error_code) { self->close(); });
    });
  }

  void send(const std::string& line, LatestLine::Slot slot = LatestLine::Slot::newest) {
    if (closed_) return;
    // Only an offer made with no write under way starts one, as a WebSocket stream allows a single
    // write at a time. A replaced line gave way unsent and counts as a dropped frame.
    switch (outgoing_.offer(line, slot)) {
      case LatestLine::Offered::write:
        write();
        return;
      case LatestLine::Offered::replaced:
        state_->stats.droppedFrames += 1;
        return;
      case LatestLine::Offered::waits:
        return;
    }
  }

  void write() {
    // The buffer points into outgoing_, so that text must stay put until the handler runs; the
    // captured self keeps it alive.
    socket_.async_write(asio::buffer(outgoing_.inFlight()),
                        [self = shared_from_this()](error_code error, std::size_t) {
                          // Must come before the next write, because it moves on from the line
                          // just sent; true means that another one is ready.
                          const bool more = self->outgoing_.finished();
                          if (error) {
                            self->close();
                            return;
                          }
                          if (more && !self->closed_) self->write();
                        });
  }

  // A failed read, a failed write and stop may reach this one after the other, so the flag lets
  // just the first call through. Closing the socket makes pending operations end with an error,
  // and their handlers then give up the last references to the viewer.
  void close() {
    if (closed_) return;
    closed_ = true;
    state_->closers.erase(number_);
    state_->viewers.erase(number_);
    if (counted_) state_->stats.viewers -= 1;
    error_code ignored;
    beast::get_lowest_layer(socket_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(socket_).socket().close(ignored);
  }

  Shared state_;
  websocket::stream<beast::tcp_stream> socket_;
  std::uint64_t number_;
  beast::flat_buffer buffer_;
  LatestLine outgoing_;
  bool counted_ = false;
  bool closed_ = false;
};

// One HTTP connection: requests in turn, each answered from memory.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Shared state, tcp::socket socket, std::uint64_t number)
      : state_(std::move(state)), stream_(std::move(socket)), number_(number) {}

  void start() {
    state_->closers[number_] = [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->close();
    };
    readRequest();
  }

 private:
  void readRequest() {
    state_->waiting[number_] = state_->closers[number_];
    // A parser serves a single message, so each request gets a new one; buffer_ stays, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(headerLimitBytes);
    parser_->body_limit(0);
    stream_.expires_after(requestTimeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](error_code error, std::size_t) { self->onRequest(error); });
  }

  void onRequest(error_code error) {
    // The handler also runs after the session was evicted or stopped during the read; there is no
    // socket left to answer on.
    if (!ownsSocket_) return;
    // A request being answered must not be cut off by makeRoom, so the entry is gone until the
    // next readRequest.
    state_->waiting.erase(number_);
    if (error == http::error::header_limit) {
      state_->log(
          fmt::format("web client {}: request headers over {} bytes", number_, headerLimitBytes));
      // The rest of this request is still unread, so the next one could not be found in the stream
      // and the connection ends with the answer.
      answer(http::status::request_header_fields_too_large, "request headers too large\n",
             "text/plain", false);
      return;
    }
    if (error == http::error::body_limit || error == http::error::unexpected_body) {
      answer(http::status::bad_request, "a request here has no body\n", "text/plain", false);
      return;
    }
    if (error) {
      close();
      return;
    }
    http::request<http::empty_body> request = parser_->release();
    state_->stats.requests += 1;
    const std::string_view target(request.target().data(), request.target().size());
    // Without a question mark, find gives npos and the whole target is the path; "/app.js?v=2"
    // gives "/app.js".
    const std::string_view path = target.substr(0, target.find('?'));
    if (websocket::is_upgrade(request)) {
      // With a record there is nothing live to watch: it is served whole at /record instead.
      if (path != "/live" || state_->options.record) {
        notFound(request.keep_alive());
        return;
      }
      upgrade(request);
      return;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      answer(http::status::method_not_allowed, "only GET and HEAD\n", "text/plain", false);
      return;
    }
    respond(path, request.keep_alive(), request.method() == http::verb::head);
  }

  void respond(std::string_view path, bool keepAlive, bool headOnly) {
    const WebOptions& options = state_->options;
    std::string body;
    std::string_view type;
    if (const PageFile* file = pageFile(path)) {
      body = file->bytes;
      type = contentType(file->path);
    } else if (path == "/session.json") {
      body = sessionJson(options);
      type = "application/json";
    } else if (path == "/event_text.js") {
      body = eventTextModule();
      type = contentType(path);
    } else if (path == "/record_format.js") {
      body = recordFormatModule();
      type = contentType(path);
    } else if (path == "/record" && options.record) {
      body = *options.record;
      type = "application/x-ndjson";
    } else {
      notFound(keepAlive);
      return;
    }
    answer(http::status::ok, std::move(body), type, keepAlive, headOnly);
  }

  void notFound(bool keepAlive) {
    state_->stats.notFound += 1;
    answer(http::status::not_found, "not found\n", "text/plain", keepAlive);
  }

  // The record's name as JSON string content: printable ASCII but quotes
  // and backslashes; anything else becomes '?'.
  static std::string escapedName(const std::string& name) {
    std::string escaped;
    for (char c : name) escaped += (c >= ' ' && c <= '~' && c != '"' && c != '\\') ? c : '?';
    return escaped;
  }

  static std::string sessionJson(const WebOptions& options) {
    if (!options.record) return R"({"Mode":"live"})";
    // fmt reads the doubled brace as one. The object stays open here so that CutShort can follow
    // the name, and the return closes it.
    std::string body =
        fmt::format(R"({{"Mode":"replay","Name":"{}")", escapedName(options.recordName));
    if (!options.recordCutShort.empty())
      body += fmt::format(R"(,"CutShort":"{}")", escapedName(options.recordCutShort));
    return body + "}";
  }

  void answer(http::status status, std::string body, std::string_view type, bool keepAlive,
              bool headOnly = false) {
    // async_write keeps only a reference, so the handler holds the response alive by its shared
    // pointer. 11 is HTTP 1.1.
    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
    response->set(http::field::server, "arena");
    response->set(http::field::content_type, type);
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    response->keep_alive(keepAlive);
    response->body() = std::move(body);
    response->prepare_payload();
    // prepare_payload has set Content-Length by now, so a HEAD answer states the size a GET would
    // have, without the bytes.
    if (headOnly) response->body().clear();
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](error_code error, std::size_t) {
                        if (error || !response->keep_alive()) {
                          self->close();
                          return;
                        }
                        self->readRequest();
                      });
  }

  void upgrade(const http::request<http::empty_body>& request) {
    // The connection becomes a viewer under the same number.
    state_->closers.erase(number_);
    state_->waiting.erase(number_);
    // Makes a later close of this session do nothing, so it cannot touch the viewer's map entries,
    // which reuse the number.
    ownsSocket_ = false;
    stream_.expires_never();
    auto viewer = std::make_shared<Viewer>(state_, stream_.release_socket(), number_);
    viewer->accept(request);
  }

  void close() {
    if (!ownsSocket_) return;
    ownsSocket_ = false;
    state_->closers.erase(number_);
    state_->waiting.erase(number_);
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  Shared state_;
  beast::tcp_stream stream_;
  std::uint64_t number_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  // False once the socket is closed or handed over to a viewer: the session
  // then neither answers nor closes anything.
  bool ownsSocket_ = true;
};

// Makes room for one more connection: closes the one that has waited
// longest for a request. False when every connection is busy (a viewer, or
// a request being answered).
bool makeRoom(const Shared& state) {
  if (state->waiting.empty()) return false;
  // Copied out because the session's close erases its own map entries, and a std::function must
  // not be destroyed while it runs.
  const std::function<void()> close = state->waiting.begin()->second;
  state->waiting.erase(state->waiting.begin());
  state->stats.evicted += 1;
  close();
  return true;
}

// One accept is pending at a time, and its handler starts the next. The chain ends with stop or an
// aborted accept, and pauses for 100 ms when descriptors are short and no connection is waiting.
void accept(const Shared& state) {
  state->acceptor.async_accept([state](error_code error, tcp::socket socket) {
    if (state->stopped) return;
    if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
        error.value() == ENFILE) {
      // Out of descriptors: a held connection gives its own up, or, with
      // none to spare, accepting waits a moment rather than spin.
      if (makeRoom(state)) {
        accept(state);
        return;
      }
      state->log(fmt::format("web accept failed: {}; trying again", error.message()));
      state->acceptRetry.expires_after(std::chrono::milliseconds(100));
      state->acceptRetry.async_wait([state](error_code waitError) {
        if (!waitError && !state->stopped) accept(state);
      });
      return;
    }
    if (error) {
      state->log(fmt::format("web accept failed: {}", error.message()));
      if (error != asio::error::operation_aborted) accept(state);
      return;
    }
    // closers counts sessions and viewers alike. At a limit of 2, a viewer and a waiting session
    // let a newcomer in at the session's cost; with two viewers, the newcomer is closed without an
    // answer.
    if (state->closers.size() >= state->connectionLimit && !makeRoom(state)) {
      state->stats.refused += 1;
      error_code ignored;
      socket.close(ignored);
    } else {
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      const std::uint64_t number = state->nextConnection++;
      // Nothing here stores the session: the handler of its pending read owns it from now on.
      std::make_shared<HttpSession>(state, std::move(socket), number)->start();
    }
    accept(state);
  });
}

// How many connections fit in the process's descriptor limit: half of it,
// so that the game, its players and its record keep the rest.
std::size_t descriptorShare() {
  rlimit limit{};
  // With no limit to go by, the largest value leaves the choice to maxConnections. A limit of 1024
  // gives 512.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(limit.rlim_cur / 2);
}

}  // namespace

std::unique_ptr<WebServer> WebServer::listen(asio::io_context& io, WebOptions options,
                                             std::string& error) {
  error_code code;
  // Takes numeric addresses only, so "localhost" is refused here without a name lookup.
  const asio::ip::address address = asio::ip::make_address(options.host, code);
  if (code) {
    error = fmt::format("cannot serve the web view on {}: not an IP address", options.host);
    return nullptr;
  }
  auto state = std::make_shared<WebServerState>(io, std::move(options));
  // At least 1, so that neither a maxConnections of 0 nor a tiny descriptor limit shuts everyone
  // out.
  state->connectionLimit =
      std::max<std::size_t>(1, std::min(state->options.maxConnections, descriptorShare()));
  const tcp::endpoint endpoint(address, state->options.port);
  tcp::acceptor& acceptor = state->acceptor;
  acceptor.open(endpoint.protocol(), code);
  // Lets a restarted arena bind the port while old connections linger in TIME_WAIT. Each step runs
  // only if those before it worked, so code keeps the first error.
  if (!code) acceptor.set_option(tcp::acceptor::reuse_address(true), code);
  if (!code) acceptor.bind(endpoint, code);
  if (!code) acceptor.listen(asio::socket_base::max_listen_connections, code);
  if (code) {
    error =
        fmt::format("cannot serve the web view on {} port {}: {}{}", state->options.host,
                    state->options.port, code.message(),
                    code == asio::error::address_in_use ? " (--web 0 takes any free port)" : "");
    return nullptr;
  }
  // Programs the arena starts must not inherit the listening socket.
  ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  return std::unique_ptr<WebServer>(new WebServer(std::move(state)));
}

WebServer::WebServer(std::shared_ptr<WebServerState> state) : state_(std::move(state)) {}

// Connections share the state and may outlive this object, so they are closed here.
WebServer::~WebServer() {
  stop();
}

std::uint16_t WebServer::port() const {
  // Gives the port the system chose when 0 was asked for, and 0 once the acceptor is closed.
  error_code ignored;
  return state_->acceptor.local_endpoint(ignored).port();
}

void WebServer::start() {
  accept(state_);
}

void WebServer::stop() {
  if (state_->stopped) return;
  state_->stopped = true;
  error_code ignored;
  state_->acceptor.close(ignored);
  state_->acceptRetry.cancel();
  state_->waiting.clear();
  // Closing a connection takes it out of the map.
  while (!state_->closers.empty()) {
    const std::function<void()> close = state_->closers.begin()->second;
    // Erased here as well, so the loop advances even if the connection is already gone and its
    // closer does nothing.
    state_->closers.erase(state_->closers.begin());
    close();
  }
  state_->viewers.clear();
}

void WebServer::setHeader(std::string line) {
  // Reaches viewers that join later; those present have had theirs.
  state_->header = std::move(line);
}

void WebServer::publish(const std::string& line, LatestLine::Slot slot) {
  // A viewer closed by its send leaves the map: walk a copy of the numbers.
  std::vector<std::uint64_t> numbers;
  for (const auto& [number, send] : state_->viewers) numbers.push_back(number);
  for (std::uint64_t number : numbers) {
    const auto at = state_->viewers.find(number);
    if (at != state_->viewers.end()) at->second(line, slot);
  }
}

bool WebServer::hasViewers() const {
  return !state_->viewers.empty();
}

const WebStats& WebServer::stats() const {
  return state_->stats;
}

}  // namespace flywild::arena
