// A headless Chromium (Debian's chromium) driven over the DevTools
// protocol, for the tests and measurements of the web view: open a page,
// evaluate JavaScript in it, take a screenshot.
#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/harness.hpp"

namespace flywild::testing {

class Browser {
 public:
  // Starts chromium headless with a fresh profile and a window of width by
  // height. Throws std::runtime_error when it cannot start or be reached.
  Browser(int width = 1280, int height = 900);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Whether a chromium program is installed.
  static bool available();

  // Opens url in a new tab, which later calls act on.
  void open(const std::string& url);

  // The value of a JavaScript expression in the page (a promise is
  // awaited); throws std::runtime_error when it throws.
  boost::json::value evaluate(const std::string& expression);

  // Evaluates expression until it is true; false after timeout.
  bool waitFor(const std::string& expression,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Gives the file input that selector finds the file at path, as if the
  // user had picked it.
  void pickFile(const std::string& selector, const std::filesystem::path& path);

  // The bytes the open tab's JavaScript heap uses, after a full garbage
  // collection.
  double heapUsedBytes();

  // The page as PNG bytes.
  std::string screenshot();

 private:
  // Sends a command (to the open tab unless toBrowser) and returns its
  // result; throws std::runtime_error for an error or no answer.
  boost::json::value command(const std::string& method, boost::json::object params,
                             bool toBrowser = false);

  struct Connection;
  std::filesystem::path profile_;
  std::unique_ptr<Child> chromium_;
  std::unique_ptr<Connection> connection_;
  std::string session_;
  std::int64_t nextId_ = 1;
};

// The address an arena prints for its web view ("web view at
// http://127.0.0.1:PORT/"), once it has; empty after timeout.
std::string webAddress(const Child& arenaProgram,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace flywild::testing
