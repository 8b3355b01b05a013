// The diagnostic log: one line per call on standard error, each starting
// with the local date and time ("2026/12/16 02:18:24 "), written with a
// single write so that lines of different threads never interleave.
// Safe to call from any thread.
#pragma once

#include <fmt/format.h>

#include <ctime>
#include <string>
#include <string_view>
#include <utility>

namespace flywild {

// Writes text as one log line: the date and time prefix, text, a line feed.
void logLine(std::string_view text);

// Formats with fmt and logs the result as one line.
template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

// The log-and-flush helper: logs s as one line, then syncs standard error
// and then standard output to their devices. Sync failures (a terminal or a
// pipe cannot be synced) are ignored.
void p(std::string_view s);

// The local-time prefix of a log line for the given time, "YYYY/MM/DD HH:MM:SS ".
std::string logPrefix(std::time_t when);

// A moment written in full local time, as the start-up log line shows it:
// "2026-12-16 02:18:24.5 +0100 CET": date, time with the fraction of the
// second in up to nine digits (trailing zeros dropped, no point when zero),
// the offset from UTC and the zone's abbreviation.
std::string describeTime(std::timespec when);

}  // namespace flywild
