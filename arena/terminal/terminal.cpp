#include "arena/terminal/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include "support/write_fully.hpp"

namespace flywild::arena {

namespace {

constexpr std::string_view enterScreen = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr std::string_view leaveScreen = "\x1b[0m\x1b[?25h\x1b[?1049l";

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
  writeFully(STDOUT_FILENO, enterScreen);
}

LiveScreen::~LiveScreen() {
  writeFully(STDOUT_FILENO, leaveScreen);
  if (restoreInput_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

void LiveScreen::show(std::string_view frame) {
  writeFully(STDOUT_FILENO, frame);
}

}  // namespace flywild::arena
