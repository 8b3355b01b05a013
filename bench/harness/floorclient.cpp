// floorclient: the least a game client can do, as the yardstick for the
// bot's figures. One thread and blocking reads: it registers like the bot
// ("NAME <name>"), then answers every line it receives with one fixed
// command line, as soon as the line feed is in. It decodes nothing.
//
// It takes the bot's -host, -port and -name options and connects the same
// way (the same resolver path and socket options), so the two differ only
// in what happens between reading a line and answering it.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "link/connection.hpp"
#include "support/options/options.hpp"

namespace {

// The answer to every line.
constexpr std::string_view kAnswer = "ACCELERATE\n";

// Reads until the connection ends, answering each line feed with kAnswer.
// Line feeds that arrive in one read are answered with one write.
void answerEveryLine(int conn) {
  std::vector<char> buffer(64 * 1024);
  std::string answers;
  for (;;) {
    const ssize_t got = ::read(conn, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    answers.clear();
    const char* next = buffer.data();
    const char* const end = buffer.data() + got;
    while (const void* feed = std::memchr(next, '\n', static_cast<std::size_t>(end - next))) {
      answers.append(kAnswer);
      next = static_cast<const char*>(feed) + 1;
    }
    if (!answers.empty()) flywild::writeAll(conn, answers);
  }
}

}  // namespace

int main(int argc, char** argv) {
  flywild::OptionSet options(argc > 0 ? argv[0] : "floorclient");
  options.addText("host", "127.0.0.1", "the host to connect to");
  options.addInteger("port", 54321, "the port to connect to");
  options.addText("name", "floorclient", "the name to register under");
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const auto outcome = options.parse(arguments); !outcome.ok) {
    std::fputs(outcome.message.c_str(), stderr);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);

  const std::string address = flywild::serverAddress(options.text("host"), options.integer("port"));
  std::string error;
  const std::optional<int> conn = flywild::dial(address, error);
  if (!conn) {
    std::fprintf(stderr, "cannot connect to %s: %s\n", address.c_str(), error.c_str());
    return 1;
  }
  flywild::writeAll(*conn, "NAME " + options.text("name") + "\n");
  answerEveryLine(*conn);
  return 0;
}
