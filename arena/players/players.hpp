// The player programs the arena starts: their command lines, their start in
// process groups of their own with their output piped to the arena, and
// their end.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arena/players/sandbox.hpp"
#include "support/process/process.hpp"

namespace flywild::arena {

// A program to start as a player. Its words may hold the placeholders
// {host}, {port} and {name}, filled in when it starts.
struct PlayerProgram {
  std::string name;  // the name it is expected to register under; its log is <name>.log
  std::vector<std::string> command;
};

// The player of a --player NAME=COMMAND option: NAME is 1 to 32 printable
// ASCII bytes without blanks, '/' or '=', not starting with '.'; COMMAND is
// split by splitCommand. Absent, with error set, when either is invalid.
std::optional<PlayerProgram> parsePlayerOption(std::string_view option, std::string& error);

// The words to run for program, with {host}, {port} and {name} filled in.
// A command that names no {port} is taken for a flyWild-style program and
// gets "-host HOST -port PORT -name NAME" appended.
std::vector<std::string> playerArguments(const PlayerProgram& program, const std::string& host,
                                         unsigned short port);

// The command line as the scoreboard and the result show it: the program's
// file name without its folder, then the other words as given.
std::string shownCommand(const PlayerProgram& program);

// A started program. Its standard output and standard error come through
// the pipe read end output (owned, closed by the log pump).
struct StartedPlayer {
  std::string name;
  std::string command;             // as shownCommand gives it
  std::optional<Process> process;  // absent only in a description made by hand
  int output = -1;
  std::filesystem::path log;
  std::optional<uid_t> user;             // the user it runs under in the sandbox
  std::optional<std::string> stoppedBy;  // the sandbox limit it was stopped by, if any
  std::int64_t peakMemoryBytes = 0;      // the largest the arena's looks at its memory saw
};

// Starts each program, connecting to host and port, each in a process group
// of its own (so that Ctrl-C in the terminal reaches only the arena), with
// standard input from /dev/null and standard output and standard error into
// one pipe. Returns those started; sets error if a program could not be
// started (the rest are not tried).
std::vector<StartedPlayer> startPlayers(const std::vector<PlayerProgram>& programs,
                                        const std::string& host, unsigned short port,
                                        const std::filesystem::path& logDirectory,
                                        std::string& error);

// The same, each program in the sandbox of options (which must be enabled
// and pass checkSandbox) under a user of its own, started inside network,
// where the game's listener is.
std::vector<StartedPlayer> startSandboxedPlayers(const std::vector<PlayerProgram>& programs,
                                                 const std::string& host, unsigned short port,
                                                 const std::filesystem::path& logDirectory,
                                                 const SandboxOptions& options,
                                                 GameNetwork& network, std::string& error);

// Stops player at once (SIGKILL to its program, reaped), for the sandbox's
// limit named limit; its end then names that limit. Nothing when it has
// ended already.
void stopByLimit(StartedPlayer& player, const std::string& limit);

// How a started program ended.
struct ProgramEnd {
  std::string name;
  std::optional<int> exitStatus;     // when it exited
  std::optional<int> signal;         // when a signal ended it
  bool killedAtEnd = false;          // it was still running at the end and the arena ended it
  std::optional<std::string> limit;  // the sandbox limit that stopped it: "CPU", "memory", ...
  // The kernel's CPU time when it was reaped, and the peak of its memory as
  // the arena last saw it (StartedPlayer::peakMemoryBytes).
  std::optional<ChildUsage> usage;
};

// The end as text: "exited 0", "exited 3", "killed by SIGSEGV", "stopped"
// (the arena ended it), "stopped by the CPU limit (SIGXCPU)", "stopped by
// the memory limit".
std::string describeEnd(const ProgramEnd& end);

// The last line of a log file that is not blank; empty when there is none.
std::string lastLine(const std::filesystem::path& log);

// Waits up to grace for the programs to end on their own (they do once the
// arena closes their connections), then sends SIGTERM to the process group
// of each still running and waits up to grace again, then SIGKILL. Every
// program is reaped. The wait is on io, whose thread it never blocks but
// for the reaping after SIGKILL: each program's end is watched through its
// process's end descriptor (a program without one is looked at when a
// grace ends). done is called once, on io's thread, with the ends in the
// order of players; players must outlive the wait.
void stopPlayers(boost::asio::io_context& io, std::span<StartedPlayer> players,
                 std::chrono::milliseconds grace,
                 std::function<void(std::vector<ProgramEnd>)> done);

}  // namespace flywild::arena
