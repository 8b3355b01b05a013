// Splitting a byte stream into lines the way the receiver does.
#pragma once

#include <string>
#include <string_view>

namespace flywild::statedump {

// Cuts a stream, handed over in blocks of any size, into lines: a line feed
// ends a line, a carriage return right before the line feed is not part of
// it, an empty line is a line, and the end of the stream ends a last line
// that has no line feed. Lines have no length limit.
class LineSplitter {
 public:
  // Takes the next block of the stream and calls onLine(std::string_view)
  // for every line it completes, in order. A view is valid during its call only.
  template <class OnLine>
  void feed(std::string_view block, OnLine&& onLine) {
    std::size_t start = 0;
    for (std::size_t end; (end = block.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
      const std::string_view piece = block.substr(start, end - start);
      if (pending_.empty()) {
        onLine(withoutCarriageReturn(piece));
      } else {
        pending_.append(piece);
        onLine(withoutCarriageReturn(pending_));
        pending_.clear();
      }
    }
    pending_.append(block.substr(start));
  }

  // Ends the stream: calls onLine for a last line without line feed, if any.
  template <class OnLine>
  void finish(OnLine&& onLine) {
    if (pending_.empty()) return;
    onLine(std::string_view(pending_));
    pending_.clear();
  }

 private:
  static std::string_view withoutCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  std::string pending_;  // the start of a line whose line feed is yet to come
};

}  // namespace flywild::statedump
