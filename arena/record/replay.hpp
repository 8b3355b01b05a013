// Playing a recorded game again: in the terminal's live view with keys to
// pause, step, seek and change speed, or, without a terminal, as the summary
// lines and the final table a game prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "arena/record/record_file.hpp"
#include "arena/web/web_address.hpp"

namespace flywild::arena {

struct ReplayOptions {
  std::filesystem::path record;
  std::int64_t fromTick = 1;      // the first tick shown
  bool headless = false;          // summary lines even on a terminal
  std::optional<WebAddress> web;  // if set, browsers can watch the replay there
};

// Replays the record to its end (or until q, Ctrl-C, SIGTERM or SIGHUP in
// the live view), then prints the final scoreboard and the record's result.
// With options.web, the record is also served to browsers, which replay it
// on their own, and the program serves them (without a terminal: after the
// summary lines) until q, Ctrl-C, SIGTERM or SIGHUP.
// Returns the program's exit status: 0, or 1 with a message on standard
// error when the record cannot be read or has no tick fromTick.
int replayRecord(const ReplayOptions& options);

// The latest events up to and including the record's frame (0 for its
// first tick), oldest first, as the replay's log shows them ("TICK: what
// happened"): at most count lines, looking back at most lookBack frames.
std::deque<std::string> latestEvents(const RecordFile& record, std::size_t frame,
                                     std::size_t lookBack, std::size_t count);

}  // namespace flywild::arena
