/*
 * Draws frames on the terminal's alternate screen and puts the terminal back afterwards. The
 * constructor saves the input mode, turns off echo and switches the screen; the destructor undoes
 * both.
 */
#include "arena/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace flywild::arena {

namespace {

constexpr std::string_view enterScreen = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr std::string_view leaveScreen = "\x1b[0m\x1b[?25h\x1b[?1049l";

void writeAll(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    // write may take only part of the text, so the rest goes round again.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

bool stdoutIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

TerminalSize terminalSize() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return {};
  }
  return {size.ws_col, size.ws_row};
}

LiveScreen::LiveScreen() {
  if (::tcgetattr(STDIN_FILENO, &saved_) == 0) {
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    restoreInput_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  writeAll(enterScreen);
}

LiveScreen::~LiveScreen() {
  writeAll(leaveScreen);
  // Skipped when the mode was never changed, as when input comes from a pipe.
  if (restoreInput_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

void LiveScreen::show(std::string_view frame) {
  writeAll(frame);
}

}  // namespace flywild::arena
