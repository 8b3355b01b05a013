// The terminal the live view draws on: its size, and the screen mode it
// needs, set up and restored.
#pragma once

#include <termios.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <functional>
#include <string_view>

#include "arena/terminal/keys.hpp"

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
// cursor, and keys typed on standard input reach the program at once,
// unechoed (Ctrl-C still interrupts). Destroying it restores the screen, the
// cursor and the terminal's input mode. One at a time; main thread.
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

// Reads the keys typed on standard input, when it is a terminal, and hands
// each to a callback on the io_context's thread. Reading stops when it is
// destroyed or at the end of input.
class KeyInput {
 public:
  KeyInput(boost::asio::io_context& io, std::function<void(Key)> onKey);
  ~KeyInput();

  // Stops reading (so the io_context can run out of work); may be called
  // from the callback.
  void stop();

  KeyInput(const KeyInput&) = delete;
  KeyInput& operator=(const KeyInput&) = delete;
  KeyInput(KeyInput&&) = delete;
  KeyInput& operator=(KeyInput&&) = delete;

 private:
  void read();

  boost::asio::posix::stream_descriptor input_;
  std::function<void(Key)> onKey_;
  KeyReader reader_;
  std::array<char, 64> buffer_{};
};

}  // namespace flywild::arena
