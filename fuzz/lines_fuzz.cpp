// Cuts a byte stream into reads of arbitrary sizes and checks that the line
// reader assembles exactly the lines of the stream: split at line feeds, a
// carriage return before a line feed dropped, a last line without a line
// feed kept, however the reads and the reader's buffer fall.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/line_reader.hpp"

namespace {

struct Stream {
  const std::uint8_t* data;
  std::size_t size;
  const std::uint8_t* cuts;
  std::size_t cutCount;
  std::size_t next = 0;
  std::size_t read = 0;
};

long cutRead(void* context, char* into, std::size_t size) {
  auto& stream = *static_cast<Stream*>(context);
  if (stream.read == stream.size) return 0;
  std::size_t length = 1u + (stream.cutCount ? stream.cuts[stream.next++ % stream.cutCount] : 255u);
  length = std::min({length, size, stream.size - stream.read});
  std::memcpy(into, stream.data + stream.read, length);
  stream.read += length;
  return static_cast<long>(length);
}

std::vector<std::string> expectedLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, feed - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = feed + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the reader's capacity, the next eight the cuts.
  if (size < 9) return 0;
  const std::size_t capacity = 2 + data[0] % 64;
  Stream stream{data + 9, size - 9, data + 1, 8};
  flywild::LineReader reader(&cutRead, &stream, capacity);
  std::vector<std::string> lines;
  std::string line;
  flywild::LineReader::Piece piece;
  std::string error;
  while (reader.read(piece, error)) {
    if (piece.part.size() > capacity) std::abort();
    line.append(piece.part);
    if (!piece.prefix) {
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  if (error != "EOF" || !line.empty()) std::abort();
  if (lines != expectedLines({reinterpret_cast<const char*>(stream.data), stream.size})) std::abort();
  return 0;
}
