/*
 * Runs the terminal for a live view: it shows frames on the alternate screen and passes typed keys
 * to a callback. LiveScreen turns off echo and line buffering and keeps a second copy of the old
 * input mode in globals, where the static leaveAtOnce can reach it from a signal handler. KeyInput
 * reads asynchronously, each finished read starting the next until an error or stop.
 */
#include "arena/terminal/terminal.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

#include "support/io/write_fully.hpp"

namespace flywild::arena {

namespace {

constexpr std::string_view enterScreen = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr std::string_view leaveScreen = "\x1b[0m\x1b[?25h\x1b[?1049l";

// The live screen's saved input mode, for leaveAtOnce(); set while a screen
// is shown. Written only on the main thread before any signal handler that
// reads it can run.
termios savedInput{};
volatile sig_atomic_t screenShown = 0;
volatile sig_atomic_t inputSaved = 0;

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
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
    // Without ICANON these two decide when a read returns: as soon as one byte is there, with no
    // timer.
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    restoreInput_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  // Copied before inputSaved is set, so that leaveAtOnce does not restore a mode that is not yet
  // saved.
  savedInput = saved_;
  inputSaved = restoreInput_ ? 1 : 0;
  writeFully(STDOUT_FILENO, enterScreen);
  screenShown = 1;
}

LiveScreen::~LiveScreen() {
  screenShown = 0;
  inputSaved = 0;
  writeFully(STDOUT_FILENO, leaveScreen);
  if (restoreInput_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

void LiveScreen::leaveAtOnce() {
  if (screenShown) {
    [[maybe_unused]] const ssize_t written =
        ::write(STDOUT_FILENO, leaveScreen.data(), leaveScreen.size());
  }
  if (inputSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedInput);
}

void LiveScreen::show(std::string_view frame) {
  writeFully(STDOUT_FILENO, frame);
}

KeyInput::KeyInput(boost::asio::io_context& io, std::function<void(Key)> onKey)
    : input_(io), onKey_(std::move(onKey)) {
  if (::isatty(STDIN_FILENO) != 1) return;
  // A descriptor of its own, so that closing it leaves standard input open.
  const int descriptor = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (descriptor < 0) return;
  boost::system::error_code error;
  input_.assign(descriptor, error);
  // The stream owns the descriptor only once assign succeeds, so on failure it is closed here.
  if (error) {
    ::close(descriptor);
    return;
  }
  read();
}

KeyInput::~KeyInput() {
  stop();
}

void KeyInput::stop() {
  boost::system::error_code ignored;
  input_.close(ignored);
}

void KeyInput::read() {
  input_.async_read_some(boost::asio::buffer(buffer_),
                         [this](boost::system::error_code error, std::size_t size) {
                           // Closing the stream ends a pending read with an error, and this
                           // returns before any member is touched.
                           if (error) return;
                           for (Key key : reader_.feed(std::string_view(buffer_.data(), size))) {
                             onKey_(key);
                           }
                           // onKey_ may have called stop, and a closed stream must not be read
                           // again.
                           if (input_.is_open()) read();
                         });
}

}  // namespace flywild::arena
