// statedump: decodes server lines from standard input and prints, one line
// each, what the bot makes of them.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "link/parse.hpp"
#include "support/write_fully.hpp"
#include "tools/statedump/line_splitter.hpp"
#include "tools/statedump/message_json.hpp"

namespace {

constexpr std::size_t readBlockSize = std::size_t{1} << 20;
constexpr std::size_t outputFlushSize = std::size_t{1} << 20;

}  // namespace

int main() {
  std::string output;
  bool outputOk = true;
  const auto printLine = [&](std::string_view line) {
    flywild::statedump::appendMessageJson(output, flywild::parse(line));
    output += '\n';
    if (output.size() >= outputFlushSize) {
      outputOk = outputOk && flywild::writeFully(STDOUT_FILENO, output);
      output.clear();
    }
  };

  flywild::statedump::LineSplitter splitter;
  const auto block = std::make_unique<char[]>(readBlockSize);
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, block.get(), readBlockSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::perror("statedump: reading standard input");
      return 1;
    }
    if (got == 0) break;
    splitter.feed({block.get(), static_cast<std::size_t>(got)}, printLine);
  }
  splitter.finish(printLine);
  outputOk = outputOk && flywild::writeFully(STDOUT_FILENO, output);
  if (!outputOk) {
    std::perror("statedump: writing standard output");
    return 1;
  }
  return 0;
}
