/*
 * Turns argv into an Options value or an exit status, and tells ahead of a game whether an output
 * file can be written. parseCommandLine binds each option to a field of Options or to local text,
 * lets CLI11 parse, then builds the player and tap lists from the collected words. Failures in
 * either step arrive as CLI::ParseError and end in one place with badCommandLineStatus. The --web
 * text is parsed after that, outside the try block, but reports in the same form. canMakeFile uses
 * none of this state and only hands its caller a reason.
 */
#include "arena/command_line.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "arena/players/bots.hpp"
#include "arena/players/sandbox_options.hpp"

namespace flywild::arena {

namespace {

constexpr double maxDurationSeconds = 1e7;  // about 115 days
constexpr int maxBots = 64;
constexpr int maxKeptLogs = 100000;
constexpr int maxPort = 65535;

// The programs to start: the --bots, then each --player. Throws
// CLI::ValidationError for a player option that is not valid, or a name
// used twice.
std::vector<PlayerProgram> playerPrograms(int bots, const std::filesystem::path& botBinary,
                                          const std::vector<std::string>& playerOptions) {
  // The bots go in first so that the name check below covers them too: with --bots 1, a --player
  // named bot1 is refused.
  std::vector<PlayerProgram> programs = botPrograms(bots, botBinary);
  for (const std::string& option : playerOptions) {
    std::string error;
    std::optional<PlayerProgram> program = parsePlayerOption(option, error);
    if (!program) throw CLI::ValidationError("--player", error);
    for (const PlayerProgram& other : programs) {
      if (other.name == program->name) {
        throw CLI::ValidationError("--player",
                                   fmt::format("the name {} is taken twice", other.name));
      }
    }
    programs.push_back(std::move(*program));
  }
  return programs;
}

// The --tap options' words, NAME FILE per option, as requests. Throws
// CLI::ValidationError for a name or a file named twice.
std::vector<TapRequest> tapRequests(const std::vector<std::string>& words) {
  std::vector<TapRequest> taps;
  // The words come as one flat list, so each step takes a pair. For bot1 a bot2 a, i = 0 stores
  // {bot1, a}; at i = 2 the name is new but the file a matches, which throws.
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
    for (const TapRequest& other : taps) {
      if (other.name == words[i]) {
        throw CLI::ValidationError("--tap", fmt::format("{} is tapped twice", other.name));
      }
      if (other.file == words[i + 1]) {
        throw CLI::ValidationError("--tap", fmt::format("{} is named twice", other.file));
      }
    }
    taps.push_back({words[i], words[i + 1]});
  }
  return taps;
}

}  // namespace

ParsedCommandLine parseCommandLine(int argc, char** argv) {
  Options options;
  // Set before the options are added, because always_capture_default takes the value a field holds
  // at that moment as the default shown in the help.
  options.botBinary = defaultBotBinary();

  CLI::App app{"arena: a local game server for flyWild players, with a live view in the terminal"};
  // A later option wins, so that scripts can pass defaults of their own.
  app.option_defaults()->always_capture_default()->multi_option_policy(
      CLI::MultiOptionPolicy::TakeLast);
  app.set_version_flag("--version", FLYWILD_VERSION);
  // app.exit uses this for the text of a failure, so CLI11's errors and the ValidationErrors
  // thrown above read alike.
  app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
    return commandLineFailure(failed, error);
  });
  app.add_option("--host", options.host, "address or host name to listen on");
  // The check sees the text before it is converted, so 70000 is refused with the range and never
  // reaches the 16-bit field.
  app.add_option("--port", options.port, "TCP port to listen on (0: any free port)")
      ->check(flywild::wholeNumberIn(0, maxPort));
  app.add_option("--tick-rate", options.tickRate, "ticks per second")
      ->check(flywild::wholeNumberIn(1, maxTickRate));
  app.add_option("--duration", options.duration,
                 "seconds to play (fractions allowed); 0: until interrupted")
      ->check(flywild::numberIn(0, maxDurationSeconds));
  app.add_option("--seed", options.seed,
                 "seed of the game's random draws, 0 to 2^64-1 (default: random)")
      ->check(flywild::seedNumber());
  app.add_option("--bots", options.bots, "start this many flyWild players, bot1 ... botN")
      ->check(flywild::wholeNumberIn(0, maxBots));
  app.add_option("--bot-binary", options.botBinary, "the flyWild program for --bots");
  app.add_option("--log-dir", options.logDirectory,
                 "folder for the bots' logs (default: a new folder logs/arena-DATE-TIME)");
  app.add_option("--keep-logs", options.keepLogs,
                 "with the default log folder: keep the newest N games' folders in logs/ "
                 "(0: keep all)")
      ->check(flywild::wholeNumberIn(0, maxKeptLogs));
  app.add_option(
         "--record", options.record,
         "write every tick's world to FILE as JSON lines (gzip-compressed when FILE ends in .gz)")
      ->option_text("FILE");
  app.add_flag("--headless", options.headless, "no live view: a summary line every second");
  // The lower limit of 1 leaves 0 to mean "not given", which the duration rule at the end of this
  // function relies on.
  app.add_option("--ticks", options.ticks, "play exactly this many ticks, then end")
      ->check(flywild::wholeNumberIn(1));
  app.add_option("--result", options.result, "write the game's result to FILE as JSON")
      ->option_text("FILE");
  std::vector<std::string> playerOptions;
  // TakeAll replaces the TakeLast default set above; without it only the last --player would be
  // kept.
  app.add_option("--player", playerOptions,
                 "start a player program, NAME=COMMAND ({host} {port} {name} filled in)")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->option_text("NAME=COMMAND");
  app.add_option("--replay", options.replay,
                 "play the recorded game in FILE again instead of a new one; no players connect")
      ->option_text("FILE");
  app.add_option("--from", options.fromTick, "with --replay: the first tick shown")
      ->check(flywild::wholeNumberIn(1));
  std::vector<std::string> tapWords;
  // A type size of 2 makes each --tap take a name and a file. TakeAll then strings the pairs of
  // repeated options together, the layout tapRequests expects.
  app.add_option("--tap", tapWords,
                 "write every line to and from the player NAME to FILE, marked with the "
                 "direction and the tick")
      ->type_size(2)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->option_text("NAME FILE");
  std::string web;
  app.add_option("--web", web,
                 "also serve the game (or the replay) to web browsers on [ADDR:]PORT "
                 "(address 127.0.0.1 unless given; port 0: any free one)")
      ->option_text("[ADDR:]PORT");
  addSandboxOptions(app, options.sandbox);
  try {
    app.parse(argc, argv);
    // This has to follow the parse, which fills options.bots, options.botBinary and playerOptions,
    // and stay inside the try block, where its ValidationError is caught as a ParseError.
    options.players = playerPrograms(options.bots, options.botBinary, playerOptions);
    options.taps = tapRequests(tapWords);
  } catch (const CLI::CallForHelp& help) {
    // Help and version requests are ParseErrors too in CLI11, so their handlers must stand before
    // the general one, or --help would end with status 2.
    return {std::nullopt, app.exit(help)};
  } catch (const CLI::CallForVersion& version) {
    return {std::nullopt, app.exit(version)};
  } catch (const CLI::ParseError& error) {
    // A command line that cannot be used: what is wrong, where the options
    // are listed, and 2, as the bot does.
    app.exit(error);
    return {std::nullopt, badCommandLineStatus};
  }
  if (!web.empty()) {
    std::string error;
    options.web = parseWebAddress(web, error);
    if (!options.web) {
      fmt::print(stderr, "{}", commandLineFailure(error));
      return {std::nullopt, badCommandLineStatus};
    }
  }
  // A game of a fixed number of ticks runs as long as it takes, unless a
  // duration is given too.
  if (options.ticks > 0 && app.count("--duration") == 0) options.duration = 0;
  return {std::move(options), 0};
}

// The checks run from the most specific reason to the most general, and the first that fails sets
// error. The reason is a fragment such as "it is a folder", for the caller to put after the name
// of the file.
bool canMakeFile(const std::filesystem::path& path, std::string& error) {
  namespace fs = std::filesystem;
  // With an error_code the queries below return false instead of throwing when a path cannot be
  // looked up.
  std::error_code code;
  if (fs::is_directory(path, code)) {
    error = "it is a folder";
    return false;
  }
  // A bare name such as result.json has an empty parent path, which would not exist as a folder;
  // it stands for the current one.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!fs::exists(folder, code)) {
    error = fmt::format("there is no folder {}", folder.string());
    return false;
  }
  if (!fs::is_directory(folder, code)) {
    error = fmt::format("{} is not a folder", folder.string());
    return false;
  }
  // Only a file that exists is asked about, and errno is read straight after access fails. A new
  // file is left to the probe below.
  if (fs::exists(path, code) && ::access(path.c_str(), W_OK) != 0) {
    error = std::strerror(errno);
    return false;
  }
  // A file made and removed at once tells whether the folder takes new
  // files (permissions, a read-only file system).
  std::string probe = (folder / ".arena-probe-XXXXXX").string();
  // mkstemp writes the name it chose over the X's in probe, so the unlink below removes exactly
  // the file made here.
  const int made = ::mkstemp(probe.data());
  if (made < 0) {
    error = fmt::format("cannot make a file in {}: {}", folder.string(), std::strerror(errno));
    return false;
  }
  ::close(made);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace flywild::arena
