// The terminal the live view draws on: its size, and the screen mode it
// needs, set up and restored.
#pragma once

#include <termios.h>

#include <string_view>

namespace flywild::arena {

// Whether standard output is a terminal.
bool stdoutIsTerminal();

struct TerminalSize {
  int columns = 80;
  int rows = 24;
};

// The size of the terminal on standard output; 80 by 24 when it cannot be
// asked.
TerminalSize terminalSize();

// While it lives, standard output shows the alternate screen without a
// cursor, and keys typed on standard input are not echoed. Destroying it
// restores the screen, the cursor and the echo. One at a time; main thread.
class LiveScreen {
 public:
  LiveScreen();
  ~LiveScreen();
  LiveScreen(const LiveScreen&) = delete;
  LiveScreen& operator=(const LiveScreen&) = delete;
  LiveScreen(LiveScreen&&) = delete;
  LiveScreen& operator=(LiveScreen&&) = delete;

  // Writes a frame to standard output, all of it.
  void show(std::string_view frame);

  // Leaves the screen and restores the terminal's input mode as the
  // destructor does, using only calls that are safe in a signal handler;
  // for a program that ends at once without unwinding.
  static void leaveAtOnce();

 private:
  termios saved_{};
  bool restoreInput_ = false;
};

}  // namespace flywild::arena
