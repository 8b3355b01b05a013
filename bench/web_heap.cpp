// How much memory a live page holds over a long game: the arena plays four
// bots at 1,000 ticks a second while headless chromium watches it live, and
// every interval the page's JavaScript heap (after a full garbage
// collection) is printed with the ticks it keeps. Prints one line per
// sample.
//   build/release/bench/web_heap [MINUTES [SAMPLE_SECONDS]]    (60 and 60)
#include <fmt/format.h>
#include <signal.h>

#include <boost/json/serialize.hpp>
#include <string>
#include <thread>

#include "tests/browser.hpp"
#include "tests/harness.hpp"

namespace {

using namespace std::chrono_literals;
using flywild::testing::Browser;
using flywild::testing::Child;

void measure(int minutes, int sampleSeconds) {
  Child program(ARENA_BINARY,
                {"--headless", "--tick-rate", "1000", "--bots", "4", "--bot-binary", FLYWILD_BINARY,
                 "--duration", std::to_string(minutes * 60 + 30), "--port", "0", "--web",
                 "127.0.0.1:0", "--log-dir", "/tmp/flywild-web-heap-logs"});
  const std::string address = flywild::testing::webAddress(program);
  if (address.empty()) throw std::runtime_error("no web address: " + program.standardError());
  Browser browser(1280, 900);
  browser.open(address);
  if (!browser.waitFor("document.body.dataset.state === 'ready'", 60s)) {
    throw std::runtime_error("the live page did not start");
  }
  const auto start = std::chrono::steady_clock::now();
  for (int sample = 0; sample <= minutes * 60 / sampleSeconds; ++sample) {
    std::this_thread::sleep_until(start + std::chrono::seconds(sample * sampleSeconds));
    const double heap = browser.heapUsedBytes();
    const boost::json::value page = browser.evaluate(
        "(() => { const r = arenaView.view.recording; return {kept: r.length, first: r.firstTick, "
        "gaps: r.lines.filter((line) => line === null).length, markers: r.markers.length}; })()");
    fmt::print("{:6.1f} min  heap {:7.1f} MB  page: {}\n", sample * sampleSeconds / 60.0,
               heap / 1e6, boost::json::serialize(page));
    std::fflush(stdout);
  }
  ::kill(program.pid(), SIGTERM);
  program.wait();
}

}  // namespace

int main(int argc, char** argv) {
  if (!Browser::available()) {
    fmt::print(stderr, "web_heap: chromium is not installed (scripts/deps.sh installs it)\n");
    return 1;
  }
  try {
    measure(argc > 1 ? std::stoi(argv[1]) : 60, argc > 2 ? std::stoi(argv[2]) : 60);
  } catch (const std::exception& error) {
    fmt::print(stderr, "web_heap: {}\n", error.what());
    return 1;
  }
  return 0;
}
