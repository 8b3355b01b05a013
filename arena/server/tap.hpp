// Taps: the lines that pass over one player's connection, both ways, written
// to a file as they pass (arena --tap NAME FILE). One line of the file per
// line of the connection:
//
//   TICK < LINE   a line the player sent, read after tick TICK was played
//   TICK > LINE   a line the arena sent the player: its state after tick TICK
//
// LINE is the line without its line feed (and, from the player, without a
// carriage return before it), exactly as the arena read or wrote it; TICK is
// 0 before the first tick. Tapping starts with the line that registers the
// player and covers every connection registered under NAME.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace flywild::arena {

enum class TapDirection { fromPlayer, toPlayer };

// The tap file's line for one line of the connection, with its line feed.
std::string tapLine(std::int64_t tick, TapDirection direction, std::string_view line);

// One --tap option: the player's name and the file.
struct TapRequest {
  std::string name;
  std::string file;
};

// The open tap files of a game. Used on the server's thread only.
class Taps {
 public:
  // Opens (truncating) one file per request. False, with error naming the
  // file and the reason, when one cannot be opened; nothing is tapped then.
  bool open(const std::vector<TapRequest>& requests, std::string& error);

  // Called once per file that cannot be written, with "cannot write the
  // tap FILE of NAME: REASON"; that file is then no longer written.
  void onFailure(std::function<void(const std::string& error)> failed) {
    failed_ = std::move(failed);
  }

  // Whether the player playing under name is tapped.
  bool taps(const std::string& name) const { return files_.contains(name); }

  // Writes one line of name's connection to its tap file, if it has one.
  void write(const std::string& name, std::int64_t tick, TapDirection direction,
             std::string_view line);

  // Writes out what is buffered; reports a failure as write does.
  void flush();

  // The failures reported, in order.
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  struct File {
    std::string path;
    std::ofstream stream;
  };

  // Reports and forgets the file if its last operation failed.
  void check(std::map<std::string, File>::iterator tapped);

  std::map<std::string, File> files_;
  std::function<void(const std::string&)> failed_;
  std::vector<std::string> failures_;
};

}  // namespace flywild::arena
