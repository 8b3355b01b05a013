#include "arena/players/sandbox.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace flywild::arena {
namespace {

bool holdsInOrder(const std::vector<std::string>& words, const std::vector<std::string>& part) {
  return std::search(words.begin(), words.end(), part.begin(), part.end()) != words.end();
}

// A program in a folder that other users cannot enter (a checkout under a
// private temporary folder, say) is still reachable by the player, who runs
// as a user of its own: the closed folder is hidden and the program's own
// folder shown again, through folders open to the player.
TEST(SandboxCommand, ShowsAProgramInAFolderClosedToOthersAgain) {
  const fs::path root = fs::current_path() / ("sandbox-command-" + std::to_string(::getpid()));
  const fs::path closed = root / "closed";
  const fs::path bin = closed / "project" / "bin";
  fs::create_directories(bin);
  fs::permissions(closed, fs::perms::owner_all);
  std::ofstream(bin / "bot") << "#!/bin/sh\n";

  const std::vector<std::string> command =
      sandboxedCommand(SandboxOptions{}, 2000000001, {(bin / "bot").string(), "-name", "a"},
                       root / "logs", "", root);
  // Hidden: the closed folder, or a closed one above it (this test's own
  // folder may sit in one). Under /tmp, which the sandbox replaces whole
  // with an empty folder, it is hidden already and gets no folder of its
  // own.
  fs::path hidden = closed;
  for (fs::path up = root; up != up.root_path(); up = up.parent_path()) {
    if ((fs::status(up).permissions() & fs::perms::others_exec) == fs::perms::none) hidden = up;
  }
  const bool underTmp = hidden.string().rfind("/tmp/", 0) == 0;
  EXPECT_EQ(holdsInOrder(command, {"--tmpfs", hidden.string()}), !underTmp);
  EXPECT_TRUE(holdsInOrder(command, {"--perms", "0755", "--dir", (closed / "project").string()}));
  EXPECT_TRUE(holdsInOrder(command, {"--ro-bind", bin.string(), bin.string()}));
  EXPECT_FALSE(holdsInOrder(command, {"--tmpfs", root.string()}));

  fs::permissions(closed, fs::perms::owner_all | fs::perms::others_exec);
  const std::vector<std::string> open = sandboxedCommand(
      SandboxOptions{}, 2000000001, {(bin / "bot").string()}, root / "logs", "", root);
  EXPECT_FALSE(holdsInOrder(open, {"--tmpfs", closed.string()}));
  EXPECT_EQ(holdsInOrder(open, {"--tmpfs", hidden.string()}), hidden != closed && !underTmp);
  fs::remove_all(root);
}

}  // namespace
}  // namespace flywild::arena
