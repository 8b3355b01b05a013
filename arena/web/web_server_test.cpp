// The web server over loopback: what it answers, and that a bad client is
// refused without touching the others.
#include "arena/web/web_server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <thread>

#include "arena/server/record_format.hpp"

namespace flywild::arena {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto clientTimeout = 5s;

void setTimeout(int socket) {
  timeval timeout{static_cast<time_t>(clientTimeout.count()), 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// A web server on a free loopback port on a thread of its own, publishing
// a numbered tick line every 10 ms as the game would.
class Served {
 public:
  // padding: spaces added to each tick line, to make frames large.
  explicit Served(std::optional<std::string> record = std::nullopt, std::size_t limit = 64,
                  std::size_t padding = 0)
      : padding_(padding) {
    WebOptions options;
    options.record = std::move(record);
    options.recordName = "game.jsonl";
    options.maxConnections = limit;
    std::string error;
    server_ = WebServer::listen(io_, options, error);
    if (!server_) throw std::runtime_error(error);
    server_->setHeader(R"({"Format":"arena record"})");
    server_->start();
    port_ = server_->port();
    tick();
    thread_ = std::thread([this] { io_.run(); });
  }

  ~Served() {
    asio::post(io_, [this] {
      stopped_ = true;
      ticker_.cancel();
      server_->stop();
    });
    thread_.join();
  }

  std::uint16_t port() const { return port_; }

  WebStats stats() {
    std::promise<WebStats> answer;
    asio::post(io_, [&] { answer.set_value(server_->stats()); });
    return answer.get_future().get();
  }

 private:
  void tick() {
    if (stopped_) return;
    server_->publish(fmt::format(R"({{"Tick":{}}})", ++tick_) + std::string(padding_, ' '));
    ticker_.expires_after(10ms);
    ticker_.async_wait([this](boost::system::error_code error) {
      if (!error) tick();
    });
  }

  std::size_t padding_;
  asio::io_context io_;
  std::unique_ptr<WebServer> server_;
  asio::steady_timer ticker_{io_};
  std::uint16_t port_ = 0;
  int tick_ = 0;
  bool stopped_ = false;
  std::thread thread_;
};

// A plain TCP client that sends raw bytes and reads what comes back.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    setTimeout(socket_.native_handle());
  }

  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

  // Everything until the server closes the connection or the timeout.
  std::string readAll() {
    std::string all;
    std::array<char, 65536> chunk{};
    boost::system::error_code error;
    for (;;) {
      const std::size_t got = socket_.read_some(asio::buffer(chunk), error);
      if (error) return all;
      all.append(chunk.data(), got);
    }
  }

  // The status line of the answer to one request on a fresh connection.
  static std::string status(std::uint16_t port, std::string_view request) {
    RawClient client(port);
    client.send(request);
    const std::string answer = client.readAll();
    return answer.substr(0, answer.find("\r\n"));
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
};

std::string get(std::string_view target) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", target);
}

// A connection that sends nothing: one descriptor, no event loop.
class IdleConnection {
 public:
  explicit IdleConnection(std::uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (socket_ < 0) throw std::runtime_error("no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(socket_);
      throw std::runtime_error("cannot connect");
    }
  }
  ~IdleConnection() { ::close(socket_); }
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;

 private:
  int socket_;
};

// A WebSocket viewer on /live.
class ViewerClient {
 public:
  // receiveBuffer: the socket's receive buffer in bytes; 0 leaves the default.
  explicit ViewerClient(std::uint16_t port, int receiveBuffer = 0) : socket_(io_) {
    tcp::socket& socket = beast::get_lowest_layer(socket_);
    socket.open(tcp::v4());
    if (receiveBuffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    setTimeout(beast::get_lowest_layer(socket_).native_handle());
    socket_.handshake("127.0.0.1", "/live");
  }

  // The next message, or absent when the connection ends or times out.
  std::optional<std::string> message() {
    beast::flat_buffer buffer;
    boost::system::error_code error;
    socket_.read(buffer, error);
    if (error) {
      lastError_ = error;
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }

  // Reads until a tick message arrives; false if none does.
  bool receivesTicks() {
    for (int i = 0; i < 10; ++i) {
      const std::optional<std::string> text = message();
      if (!text) return false;
      if (text->find("\"Tick\"") != std::string::npos) return true;
    }
    return false;
  }

  websocket::stream<tcp::socket>& socket() { return socket_; }
  boost::system::error_code lastError() const { return lastError_; }
  websocket::close_reason closeReason() const { return socket_.reason(); }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> socket_;
  boost::system::error_code lastError_;
};

TEST(WebServer, AnswersItsOwnFilesAndNothingElse) {
  Served served;
  struct Case {
    std::string request;
    std::string status;
  };
  const Case cases[] = {
      {get("/"), "HTTP/1.1 200 OK"},
      {get("/index.html"), "HTTP/1.1 200 OK"},
      {get("/app.js?v=1"), "HTTP/1.1 200 OK"},
      {get("/session.json"), "HTTP/1.1 200 OK"},
      {get("/record"), "HTTP/1.1 404 Not Found"},  // live: no record
      {get("/../CMakeLists.txt"), "HTTP/1.1 404 Not Found"},
      {get("/%2e%2e/%2e%2e/etc/passwd"), "HTTP/1.1 404 Not Found"},
      {get("/..%2Fweb_server.cpp"), "HTTP/1.1 404 Not Found"},
      {get("/page/index.html"), "HTTP/1.1 404 Not Found"},
      {get("//etc/passwd"), "HTTP/1.1 404 Not Found"},
      {get("/index.html/.."), "HTTP/1.1 404 Not Found"},
      {get("/web_server.cpp"), "HTTP/1.1 404 Not Found"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed"},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
      {"NONSENSE\r\n\r\n", ""},
  };
  for (const Case& request : cases) {
    EXPECT_EQ(RawClient::status(served.port(), request.request), request.status)
        << request.request.substr(0, 60);
  }
  EXPECT_GE(served.stats().notFound, 8);
}

// The page learns the record's format from the arena: the version it
// accepts is the one the arena writes.
TEST(WebServer, ServesTheRecordFormatAsAModule) {
  Served served;
  RawClient client(served.port());
  client.send(get("/record_format.js"));
  const std::string answer = client.readAll();
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("text/javascript"), std::string::npos);
  const std::string module = answer.substr(answer.find("\r\n\r\n") + 4);
  EXPECT_NE(module.find(fmt::format("export const recordVersion = {};\n", recordVersion)),
            std::string::npos)
      << module;
  EXPECT_NE(module.find(R"(export const recordFormatName = "arena record";)"), std::string::npos);
  EXPECT_NE(module.find(R"("result":"Result")"), std::string::npos);
  EXPECT_NE(module.find(R"(export const shipKey = {"name":"Name",)"), std::string::npos) << module;
  EXPECT_NE(module.find(R"("wellRadius":"WellRadius")"), std::string::npos);
  EXPECT_NE(
      module.find(R"(export const shownTickKeys = ["Tick","Ships","Missiles","Events","Totals"];)"),
      std::string::npos);
}

TEST(WebServer, ServesTheRecordInAReplayAndNoLiveViewers) {
  Served served(std::string("{\"Format\":\"arena record\"}\n"));
  RawClient client(served.port());
  client.send(get("/record"));
  const std::string answer = client.readAll();
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "{\"Format\":\"arena record\"}\n");
  EXPECT_THROW(ViewerClient{served.port()}, boost::system::system_error);
}

TEST(WebServer, AViewerGetsTheHeaderThenTicks) {
  Served served;
  ViewerClient viewer(served.port());
  EXPECT_EQ(viewer.message(), R"({"Format":"arena record"})");
  EXPECT_TRUE(viewer.receivesTicks());
}

// Viewers that send garbage, a megabyte frame or any message at all are
// closed; a viewer beside them goes on receiving ticks.
TEST(WebServer, ClosesViewersThatSendAndKeepsTheOthers) {
  Served served;
  ViewerClient steady(served.port());
  ASSERT_TRUE(steady.receivesTicks());

  ViewerClient chatty(served.port());
  chatty.socket().write(asio::buffer(std::string("hello")));
  while (chatty.message()) {
  }
  EXPECT_EQ(chatty.closeReason().code, websocket::close_code::policy_error);

  ViewerClient big(served.port());
  boost::system::error_code ignored;
  big.socket().write(asio::buffer(std::string(1 << 20, 'x')), ignored);
  while (big.message()) {
  }
  // The server answers with close code 1009, which the reset of a socket
  // closed with unread bytes may overtake: either way the viewer is closed.
  EXPECT_NE(big.lastError(), boost::system::error_code());
  EXPECT_TRUE(big.closeReason().code == websocket::close_code::too_big ||
              big.closeReason().code == websocket::close_code::none)
      << big.closeReason().code;

  // Bytes that are no WebSocket frame at all, on an upgraded connection.
  ViewerClient garbage(served.port());
  asio::write(garbage.socket().next_layer(), asio::buffer(std::string(4096, '\xff')), ignored);
  while (garbage.message()) {
  }
  EXPECT_NE(garbage.lastError(), boost::system::error_code());

  EXPECT_TRUE(steady.receivesTicks());
  for (int i = 0; i < 500 && served.stats().viewers != 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(served.stats().viewers, 1);
}

// Hundreds of connections that send nothing, held open: a viewer already
// there goes on, and a new client still gets the page and the live game,
// whether the flood is within the limit or far over it (the connections
// that waited longest for a request make room).
TEST(WebServer, ServesThePageAndTheGameWhileIdleConnectionsAreHeld) {
  constexpr int held = 300;
  for (const std::size_t limit : {std::size_t{512}, std::size_t{16}}) {
    SCOPED_TRACE(fmt::format("connection limit {}", limit));
    Served served(std::nullopt, limit);
    ViewerClient steady(served.port());
    ASSERT_TRUE(steady.receivesTicks());
    std::vector<std::unique_ptr<IdleConnection>> flood;
    for (int i = 0; i < held; ++i) flood.push_back(std::make_unique<IdleConnection>(served.port()));
    // A request after the flood is answered only once the server has taken
    // every connection before it.

    EXPECT_EQ(RawClient::status(served.port(), get("/")), "HTTP/1.1 200 OK");
    ViewerClient newcomer(served.port());
    EXPECT_EQ(newcomer.message(), R"({"Format":"arena record"})");
    EXPECT_TRUE(newcomer.receivesTicks());
    EXPECT_TRUE(steady.receivesTicks());
    EXPECT_EQ(served.stats().refused, 0);
    if (limit < held) {
      EXPECT_GE(served.stats().evicted, held - static_cast<int>(limit));
    }
  }
}

// A viewer that does not read holds at most two frames: the rest are
// dropped, and a reading viewer still gets the newest ticks.
TEST(WebServer, ASlowViewerDropsFramesInsteadOfQueueing) {
  Served served(std::nullopt, 64, 64 * 1024);
  ViewerClient slow(served.port(), 4096);
  ViewerClient reader(served.port());
  for (int i = 0; i < 500 && served.stats().droppedFrames < 20; ++i) {
    ASSERT_TRUE(reader.receivesTicks());
  }
  EXPECT_GE(served.stats().droppedFrames, 20);
}

}  // namespace
}  // namespace flywild::arena
