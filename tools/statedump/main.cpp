// statedump: decodes server lines from standard input and prints, one line
// each, what the bot makes of them.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "link/line_reader.hpp"
#include "link/parse.hpp"
#include "support/write_fully.hpp"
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

  // Lines are cut exactly as the bot's receiver cuts them.
  flywild::LineReader reader(STDIN_FILENO, readBlockSize);
  flywild::LineReader::Piece piece;
  std::string line;
  std::string error;
  while (reader.read(piece, error)) {
    if (line.empty() && !piece.prefix) {
      printLine(piece.part);
      continue;
    }
    line.append(piece.part);
    if (!piece.prefix) {
      printLine(line);
      line.clear();
    }
  }
  if (error != "EOF") {
    std::fprintf(stderr, "statedump: reading standard input: %s\n", error.c_str());
    return 1;
  }
  outputOk = outputOk && flywild::writeFully(STDOUT_FILENO, output);
  if (!outputOk) {
    std::perror("statedump: writing standard output");
    return 1;
  }
  return 0;
}
