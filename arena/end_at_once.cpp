/*
 * Kills the started programs and ends the process from a signal handler. rememberStarted copies
 * the process ids into a fixed array, endAtOnceOnInterrupt installs the handler, and endAtOnce
 * reads the array without locks or allocation. The ids must therefore be stored before the handler
 * is installed.
 */
#include "arena/end_at_once.hpp"

#include <unistd.h>

#include <array>
#include <csignal>
#include <string_view>

#include "arena/terminal/terminal.hpp"

namespace flywild::arena {

namespace {

// Plain values, written before any handler that reads them is installed.
constexpr std::size_t maxStartedPrograms = 256;
std::array<pid_t, maxStartedPrograms> startedPrograms{};
volatile sig_atomic_t startedProgramCount = 0;

extern "C" void onInterruptWhileEnding(int) {
  endAtOnce();
}

}  // namespace

void rememberStarted(const std::vector<StartedPlayer>& players) {
  std::size_t count = 0;
  for (const StartedPlayer& player : players) {
    if (count == maxStartedPrograms) break;
    startedPrograms[count++] = player.process->pid();
  }
  // Set last, so the count covers only entries already filled.
  startedProgramCount = static_cast<sig_atomic_t>(count);
}

void endAtOnce() {
  // Comes first so that the message below lands on the normal screen.
  LiveScreen::leaveAtOnce();
  // A negative id addresses the whole process group, so processes a player started within it end
  // too.
  for (sig_atomic_t i = 0; i < startedProgramCount; ++i) ::kill(-startedPrograms[i], SIGKILL);
  constexpr std::string_view message = "arena: interrupted again, ending at once\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message.data(), message.size());
  ::_exit(interruptedAgainStatus);
}

void endAtOnceOnInterrupt() {
  struct sigaction action {};
  action.sa_handler = onInterruptWhileEnding;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace flywild::arena
