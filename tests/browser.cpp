/*
 * Drives a headless Chromium child process by sending JSON commands over one WebSocket and
 * blocking until each answer arrives. The constructor makes a profile folder, starts the process,
 * reads the WebSocket address from its standard error and connects. After that, command carries
 * the whole exchange, and open stores the session id that directs later commands to the new tab,
 * so it comes before evaluating, picking files or taking screenshots. Events are dropped, so page
 * progress is found by polling with waitFor. webAddress is separate: it polls another program's
 * output.
 */
#include "tests/browser.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <regex>
#include <stdexcept>
#include <thread>

namespace flywild::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* chromiumProgram = "/usr/bin/chromium";
constexpr int answerTimeoutSeconds = 30;

}  // namespace

// Defined here so that the header needs no Beast or Asio. io must stay declared before socket,
// which is constructed from it. It is never run, because each call on the socket is synchronous.
struct Browser::Connection {
  asio::io_context io;
  beast::websocket::stream<tcp::socket> socket{io};
};

bool Browser::available() {
  return ::access(chromiumProgram, X_OK) == 0;
}

Browser::Browser(int width, int height) {
  // mkdtemp overwrites the X characters in place, so this has to be a writable array rather than a
  // pointer to a literal.
  char pattern[] = "/tmp/flywild-chromium-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a profile folder");
  profile_ = pattern;
  // Debugging port 0 lets the system pick a free port, so several browsers can run at once; the
  // chosen one has to be read from the log below.
  chromium_ = std::make_unique<Child>(
      chromiumProgram,
      std::vector<std::string>{
          "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
          "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--disable-dev-shm-usage", "--mute-audio", "--user-data-dir=" + profile_.string(),
          "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
          fmt::format("--window-size={},{}", width, height), "about:blank"});
  if (!chromium_->waitForError("DevTools listening on ws://", std::chrono::seconds(60))) {
    throw std::runtime_error("chromium did not start: " + chromium_->standardError());
  }
  // match keeps iterators into log, so log must stay a named string, unchanged, until the last use
  // of match in the handshake.
  std::smatch match;
  const std::string log = chromium_->standardError();
  if (!std::regex_search(log, match,
                         std::regex("ws://127\\.0\\.0\\.1:([0-9]+)(/devtools/browser/[^\\s]+)"))) {
    throw std::runtime_error("no DevTools address in: " + log);
  }
  connection_ = std::make_unique<Connection>();
  // The TCP layer has to be connected before the WebSocket handshake can run over it.
  tcp::socket& socket = connection_->socket.next_layer();
  socket.connect(
      {asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(match[1].str()))});
  timeval timeout{answerTimeoutSeconds, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // An answer is one message however large, and a screenshot comes as base64 inside it, hence the
  // raised limit of 64 MiB.
  connection_->socket.read_message_max(64 * 1024 * 1024);
  connection_->socket.handshake("127.0.0.1", match[2].str());
}

Browser::~Browser() {
  try {
    if (connection_) command("Browser.close", {}, true);
  } catch (const std::exception&) {
    // It may be gone already; the child is ended below either way.
  }
  // Chromium gets time to exit after Browser.close, and the child is released before its profile
  // folder is removed, since a running browser still writes there.
  if (chromium_) chromium_->wait(std::chrono::seconds(10));
  chromium_.reset();
  std::error_code ignored;
  // The overload with an error code reports a failed removal there instead of throwing out of the
  // destructor.
  std::filesystem::remove_all(profile_, ignored);
}

json::value Browser::command(const std::string& method, json::object params, bool toBrowser) {
  // Ids rise by one per command, so an answer can be matched to its request: after sending id 5,
  // the loop below skips messages until one carries id 5.
  const std::int64_t id = nextId_++;
  json::object message{{"id", id}, {"method", method}, {"params", std::move(params)}};
  // Before open has run, session_ is empty and the command goes to the browser itself.
  if (!toBrowser && !session_.empty()) message.emplace("sessionId", session_);
  connection_->socket.text(true);
  connection_->socket.write(asio::buffer(json::serialize(message)));
  for (;;) {
    beast::flat_buffer buffer;
    boost::system::error_code error;
    connection_->socket.read(buffer, error);
    if (error) throw std::runtime_error(fmt::format("{}: no answer ({})", method, error.message()));
    const json::value answer = json::parse(beast::buffers_to_string(buffer.data()));
    const json::object& object = answer.as_object();
    const json::value* answered = object.if_contains("id");
    if (!answered || answered->to_number<std::int64_t>() != id) continue;  // an event
    if (const json::value* failure = object.if_contains("error")) {
      throw std::runtime_error(fmt::format("{}: {}", method, json::serialize(*failure)));
    }
    return object.at("result");
  }
}

void Browser::open(const std::string& url) {
  const json::value target = command("Target.createTarget", {{"url", "about:blank"}}, true);
  // With flatten, the tab shares this connection and its commands are told apart by a top-level
  // sessionId, which is what command adds.
  const json::value attached = command(
      "Target.attachToTarget", {{"targetId", target.at("targetId")}, {"flatten", true}}, true);
  session_ = std::string(attached.at("sessionId").as_string());
  command("Page.enable", {});
  command("Page.navigate", {{"url", url}});
}

json::value Browser::evaluate(const std::string& expression) {
  const json::value answer =
      command("Runtime.evaluate",
              {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
  if (const json::value* thrown = answer.as_object().if_contains("exceptionDetails")) {
    throw std::runtime_error(fmt::format("{} threw {}", expression, json::serialize(*thrown)));
  }
  // An undefined result has no value member and is returned as JSON null.
  const json::value* value = answer.at("result").as_object().if_contains("value");
  return value ? *value : json::value();
}

bool Browser::waitFor(const std::string& expression, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      // Boolean turns a truthy result, such as a found element, into a plain true that can be
      // checked here.
      const json::value value = evaluate(fmt::format("Boolean({})", expression));
      if (value.is_bool() && value.get_bool()) return true;
    } catch (const std::runtime_error&) {
      // The page may still be loading.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

double Browser::heapUsedBytes() {
  command("HeapProfiler.collectGarbage", {});
  // to_number accepts the size whether it was parsed as an integer or as a double.
  return command("Runtime.getHeapUsage", {}).at("usedSize").to_number<double>();
}

void Browser::pickFile(const std::string& selector, const std::filesystem::path& path) {
  // The selector is looked up below the document's root node, so that node's id is needed first.
  const json::value document = command("DOM.getDocument", {});
  const json::value found = command(
      "DOM.querySelector", {{"nodeId", document.at("root").at("nodeId")}, {"selector", selector}});
  command("DOM.setFileInputFiles",
          {{"nodeId", found.at("nodeId")}, {"files", json::array{path.string()}}});
}

std::string Browser::screenshot() {
  const json::value shot = command("Page.captureScreenshot", {{"format", "png"}});
  const json::string& data = shot.at("data").as_string();
  // decoded_size is an upper bound that ignores padding: 8 characters ending in one "=" give 6
  // here, but 5 bytes are written, so the string is cut afterwards.
  std::string png(beast::detail::base64::decoded_size(data.size()), '\0');
  const auto [written, read] = beast::detail::base64::decode(png.data(), data.data(), data.size());
  png.resize(written);
  return png;
}

std::string webAddress(const Child& arenaProgram, std::chrono::milliseconds timeout) {
  const std::regex address("web view at (http://127\\.0\\.0\\.1:[0-9]+/)");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch match;
    const std::string output = arenaProgram.standardOutput();
    if (std::regex_search(output, match, address)) return match[1].str();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

}  // namespace flywild::testing
