/*
 * Checks registrationName() against a table of lines and uniqueName() against a fixed set of taken
 * names, with no server or socket.
 */
#include "arena/server/registration.hpp"

#include <gtest/gtest.h>

#include <set>

namespace flywild::arena {
namespace {

TEST(ArenaRegistration, NameRules) {
  struct Case {
    std::string line;
    std::optional<std::string> name;
  };
  // The 32 and 33 byte names sit on either side of the length limit; the tab falls below the
  // printable range and the bytes c3 a9 above it.
  const std::vector<Case> cases = {
      {"NAME bob", "bob"},
      {"NAME two words", "two words"},
      {"NAME " + std::string(32, 'x'), std::string(32, 'x')},
      {"NAME " + std::string(33, 'x'), std::nullopt},
      {"NAME ", std::nullopt},
      {"NAME", std::nullopt},
      {"name bob", std::nullopt},
      {"NAMEbob", std::nullopt},
      {"NAME b\tb", std::nullopt},
      {"NAME b\xc3\xa9", std::nullopt},
      {"ACCELERATE", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(registrationName(c.line), c.name) << c.line;
}

TEST(ArenaRegistration, TakenNamesGetTheFirstFreeSuffix) {
  // The gap at 3 shows that the first free suffix wins, not the highest plus one.
  const std::set<std::string> taken = {"bob", "bob#2", "bob#4"};
  const auto isTaken = [&](const std::string& name) { return taken.contains(name); };
  EXPECT_EQ(uniqueName("alice", isTaken), "alice");
  EXPECT_EQ(uniqueName("bob", isTaken), "bob#3");
}

}  // namespace
}  // namespace flywild::arena
