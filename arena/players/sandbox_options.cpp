/*
 * Binds the sandbox settings to command-line options and turns a filled SandboxOptions back into
 * such words, so that one program can start another with the same sandbox. The parser keeps
 * references into the options it is given and writes to them while parsing; the values they hold
 * when the options are added are the defaults the help shows. sandboxArguments uses the same
 * spellings, so an option renamed or added in one place has to change in the others too.
 */
#include "arena/players/sandbox_options.hpp"

#include "tools/options/option_checks.hpp"

namespace flywild::arena {

namespace {

// Keeps the later product with bytes per MiB in range: 2^30 MiB times 2^20 is 2^50, well inside an
// int64.
constexpr std::int64_t maxMiB = std::int64_t{1} << 30;
constexpr int maxCount = 1 << 20;
// Leaves room in an int for the grace seconds added to make the hard CPU limit.
constexpr int maxCpuSeconds = 1 << 30;

}  // namespace

void addSandboxOptions(CLI::App& app, SandboxOptions& options) {
  const std::string on = options.enabled ? " (the default)" : "";
  const std::string off = options.enabled ? "" : " (the default)";
  // The part after the comma is a negated flag: --no-sandbox stores false in the same bool. The
  // empty default string keeps the parser from printing a default of its own beside the one worded
  // here.
  app.add_flag("--sandbox,!--no-sandbox", options.enabled,
               "run each player in a sandbox" + on +
                   ": its own user, no network but the game, the system read-only, limits; "
                   "--no-sandbox: with the arena's own rights" +
                   off)
      ->default_str("");
  SandboxLimits& limits = options.limits;
  // option_text replaces the parser's own type and default text, so the default is put in by hand,
  // here MIB=1024 for an untouched SandboxLimits. It has to be read before parsing overwrites the
  // field.
  app.add_option("--sandbox-memory", limits.memoryMiB,
                 "sandbox: MiB of resident memory of all of a player's processes (0: no limit)")
      ->option_text("MIB=" + std::to_string(limits.memoryMiB))
      ->check(flywild::wholeNumberIn(0, maxMiB));
  app.add_option("--sandbox-processes", limits.processes,
                 "sandbox: processes and threads of a player, stopped on reaching it (0: none)")
      ->option_text("N=" + std::to_string(limits.processes))
      ->check(flywild::wholeNumberIn(0, maxCount));
  app.add_option("--sandbox-open-files", limits.openFiles,
                 "sandbox: open files per process of a player, stopped on reaching it (0: none)")
      ->option_text("N=" + std::to_string(limits.openFiles))
      ->check(flywild::wholeNumberIn(0, maxCount));
  app.add_option("--sandbox-file-size", limits.fileSizeMiB,
                 "sandbox: MiB of a player's log, of each file it writes and of its /tmp (0: no "
                 "limit)")
      ->option_text("MIB=" + std::to_string(limits.fileSizeMiB))
      ->check(flywild::wholeNumberIn(0, maxMiB));
  app.add_option("--sandbox-cpu", limits.cpuSeconds,
                 "sandbox: CPU seconds per process of a player (0: no limit)")
      ->option_text("SECONDS=" + std::to_string(limits.cpuSeconds))
      ->check(flywild::wholeNumberIn(0, maxCpuSeconds));
  // TakeAll keeps the folders of every repetition, not just one.
  app.add_option("--sandbox-hide", options.hidden,
                 "sandbox: a folder players cannot see, beside the home and the logs (repeatable)")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->option_text("FOLDER");
  app.add_option("--bubblewrap", options.bubblewrap, "sandbox: the bubblewrap program")
      ->option_text("PROGRAM=" + options.bubblewrap);
}

const std::vector<std::string>& sandboxOptionNames() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::vector<std::string> names = {
      "--sandbox",           "--sandbox-memory", "--sandbox-processes", "--sandbox-open-files",
      "--sandbox-file-size", "--sandbox-cpu",    "--sandbox-hide",      "--bubblewrap"};
  return names;
}

// With the sandbox off, the limits and folders are dropped, as nothing would use them. Otherwise
// each limit is written even when it is 0 or the default, so the receiving program's own defaults
// never decide.
std::vector<std::string> sandboxArguments(const SandboxOptions& options) {
  if (!options.enabled) return {"--no-sandbox"};
  const SandboxLimits& limits = options.limits;
  std::vector<std::string> words = {"--sandbox",
                                    "--sandbox-memory",
                                    std::to_string(limits.memoryMiB),
                                    "--sandbox-processes",
                                    std::to_string(limits.processes),
                                    "--sandbox-open-files",
                                    std::to_string(limits.openFiles),
                                    "--sandbox-file-size",
                                    std::to_string(limits.fileSizeMiB),
                                    "--sandbox-cpu",
                                    std::to_string(limits.cpuSeconds),
                                    "--bubblewrap",
                                    options.bubblewrap};
  // Each folder gets its own option word: /a and /b become --sandbox-hide /a --sandbox-hide /b.
  for (const auto& folder : options.hidden) words.insert(words.end(), {"--sandbox-hide", folder});
  return words;
}

}  // namespace flywild::arena
