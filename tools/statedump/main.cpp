// statedump: decodes server lines from files (or standard input) and prints,
// one line each, what the bot makes of them; says on standard error which
// lines carried no state.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "link/line_reader.hpp"
#include "link/parse.hpp"
#include "support/io/write_fully.hpp"
#include "tools/statedump/message_json.hpp"

namespace {

constexpr std::size_t readBlockSize = std::size_t{1} << 20;
constexpr std::size_t outputFlushSize = std::size_t{1} << 20;
// Lines without a state named one by one per input; the rest are counted.
constexpr int namedNonStatesPerInput = 20;

// Exit statuses.
constexpr int exitAllStates = 0;
constexpr int exitTrouble = 1;  // lines without a state, or an input or output error
constexpr int exitUsage = 2;

// Standard output, written in large blocks.
class Output {
 public:
  void line(const flywild::Message& message) {
    flywild::statedump::appendMessageJson(buffer_, message);
    buffer_ += '\n';
    if (buffer_.size() >= outputFlushSize) flush();
  }
  bool flush() {
    ok_ = ok_ && flywild::writeFully(STDOUT_FILENO, buffer_);
    buffer_.clear();
    return ok_;
  }

 private:
  std::string buffer_;
  bool ok_ = true;
};

struct Tally {
  long long lines = 0;
  long long nonStates = 0;
  bool inputFailed = false;
};

// Decodes and prints every line of one input; notes on standard error each
// line that carried no state (the first few by number, then a count).
void dump(int fd, const std::string& name, Output& output, Tally& tally) {
  long long lineNumber = 0;
  int named = 0;
  const auto decode = [&](std::string_view line) {
    ++lineNumber;
    const flywild::Message message = flywild::parse(line);
    if (!message.Gamestate) {
      ++tally.nonStates;
      if (named++ < namedNonStatesPerInput) {
        std::fprintf(stderr, "statedump: %s:%lld: not a state\n", name.c_str(), lineNumber);
      }
    }
    output.line(message);
  };

  // Lines are cut exactly as the bot's receiver cuts them.
  flywild::LineReader reader(fd, readBlockSize);
  flywild::LineReader::Piece piece;
  std::string line;
  std::string error;
  while (reader.read(piece, error)) {
    if (line.empty() && !piece.prefix) {
      decode(piece.part);
      continue;
    }
    line.append(piece.part);
    if (!piece.prefix) {
      decode(line);
      line.clear();
    }
  }
  tally.lines += lineNumber;
  if (named > namedNonStatesPerInput) {
    std::fprintf(stderr, "statedump: %s: %d more lines were not states\n", name.c_str(),
                 named - namedNonStatesPerInput);
  }
  if (error != "EOF") {
    std::fprintf(stderr, "statedump: reading %s: %s\n", name.c_str(), error.c_str());
    tally.inputFailed = true;
  }
}

// Whether the file open at fd starts as a gzip stream does.
bool startsAsGzip(int fd) {
  unsigned char magic[2] = {};
  return ::pread(fd, magic, sizeof magic, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

// The bytes a gzip file decompresses to, through a pipe that a thread of
// its own fills, so that its lines are cut as any other input's.
class Decompressed {
 public:
  // Takes over compressed (a descriptor open for reading).
  explicit Decompressed(int compressed) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      std::string why = std::strerror(errno);
      ::close(compressed);
      result_ = std::async(std::launch::deferred, [why] { return why; });
      return;
    }
    output_ = ends[0];
    result_ = std::async(std::launch::async, [compressed, input = ends[1]] {
      std::string error = pump(compressed, input);
      ::close(input);
      return error;
    });
  }
  ~Decompressed() {
    if (output_ >= 0) ::close(output_);
  }
  Decompressed(const Decompressed&) = delete;
  Decompressed& operator=(const Decompressed&) = delete;
  Decompressed(Decompressed&&) = delete;
  Decompressed& operator=(Decompressed&&) = delete;

  // Where the decompressed bytes come out; -1 when no pipe could be made.
  int output() const { return output_; }

  // Once output() has been read to its end: why decompressing stopped
  // early ("cut short" for a stream that ends before its end), or empty.
  std::string finish() { return result_.get(); }

 private:
  // Decompresses into the pipe. A line is passed on once it is whole, so
  // that a stream cut short ends with its last whole line.
  static std::string pump(int compressed, int into) {
    gzFile file = gzdopen(compressed, "rb");
    if (file == nullptr) {
      ::close(compressed);
      return "cannot read it as gzip";
    }
    std::string chunk(readBlockSize, '\0');
    std::string pending;  // the bytes after the last line feed
    std::string error;
    for (;;) {
      const int got = gzread(file, chunk.data(), static_cast<unsigned>(chunk.size()));
      if (got > 0) {
        pending.append(chunk.data(), static_cast<std::size_t>(got));
        std::size_t end = pending.rfind('\n');
        if (end == std::string::npos) {
          // A line longer than this passes on in parts.
          if (pending.size() < 64 * readBlockSize) continue;
          end = pending.size() - 1;
        }
        if (!flywild::writeFully(into, std::string_view(pending).substr(0, end + 1))) {
          error = std::strerror(errno);
          break;
        }
        pending.erase(0, end + 1);
        continue;
      }
      int code = Z_OK;
      const char* message = gzerror(file, &code);
      if (code == Z_BUF_ERROR) {
        error = "cut short: the compressed stream ends before its end";
      } else if (code == Z_ERRNO || (code == Z_OK && !flywild::writeFully(into, pending))) {
        error = std::strerror(errno);
      } else if (code != Z_OK) {
        error = message;
      }
      break;
    }
    gzclose(file);
    return error;
  }

  int output_ = -1;
  std::future<std::string> result_;
};

// dump on the file open at fd, decompressed first if it is gzip.
void dumpFile(int fd, const std::string& name, Output& output, Tally& tally) {
  if (!startsAsGzip(fd)) {
    dump(fd, name, output, tally);
    ::close(fd);
    return;
  }
  Decompressed decompressed(fd);
  if (decompressed.output() >= 0) dump(decompressed.output(), name, output, tally);
  const std::string error = decompressed.finish();
  if (!error.empty()) {
    std::fprintf(stderr, "statedump: reading %s: %s\n", name.c_str(), error.c_str());
    tally.inputFailed = true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  CLI::App app{
      "statedump: decodes game server lines exactly as the flyWild bot does and prints, one JSON "
      "line per input line, what the bot sees (missile headings in radians, absent records as "
      "null)."};
  app.set_version_flag("--version", FLYWILD_VERSION);
  app.add_option("files", inputs,
                 "files of server lines, plain or gzip-compressed; none or - reads standard input")
      ->option_text("FILE...");
  app.footer(
      "Lines that carry no state (an arena record, a line that is not JSON) print as an empty "
      "message and are named on standard error.\nExit status: 0 when every line was a state, 1 "
      "when some were not or an input could not be read, 2 for a bad command line.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "statedump: %s\n\n%s", error.what(), app.help().c_str());
    return exitUsage;
  }
  if (inputs.empty()) inputs.emplace_back("-");

  Output output;
  Tally tally;
  for (const std::string& input : inputs) {
    if (input == "-") {
      dump(STDIN_FILENO, "standard input", output, tally);
      continue;
    }
    const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "statedump: cannot open %s: %s\n", input.c_str(), std::strerror(errno));
      tally.inputFailed = true;
      continue;
    }
    dumpFile(fd, input, output, tally);
  }
  if (!output.flush()) {
    std::perror("statedump: writing standard output");
    return exitTrouble;
  }
  if (tally.nonStates > 0) {
    std::fprintf(stderr, "statedump: %lld of %lld lines were not states\n", tally.nonStates,
                 tally.lines);
  }
  return tally.nonStates > 0 || tally.inputFailed ? exitTrouble : exitAllStates;
}
