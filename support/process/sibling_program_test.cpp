#include "support/process/sibling_program.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace flywild {
namespace {

namespace fs = std::filesystem;

// The places are relative to the test program's own folder, so each test
// works in a folder of its own there, removed at the end.
class SiblingProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    self_ = fs::read_symlink("/proc/self/exe").parent_path();
    work_ = "sibling-program-" + std::to_string(::getpid());
    fs::remove_all(self_ / work_);
    ASSERT_TRUE(fs::create_directories(self_ / work_));
  }
  void TearDown() override { fs::remove_all(self_ / work_); }

  // A file at place (relative to the test program's folder), executable or not.
  void makeFile(const fs::path& place, bool executable) {
    fs::create_directories((self_ / place).parent_path());
    std::ofstream(self_ / place) << "#!/bin/sh\n";
    fs::permissions(self_ / place, executable ? fs::perms::owner_all
                                              : fs::perms::owner_read | fs::perms::owner_write);
  }

  fs::path self_;
  fs::path work_;
};

// Beside this program is where an installation puts it; the build tree's
// place wins when both hold a program, and is the answer when neither does.
TEST_F(SiblingProgramTest, PrefersTheBuildTreeAndFallsBackToTheInstalledOne) {
  const fs::path name = work_ / "installed" / "tool";
  const fs::path built = work_ / "build" / "sub" / ".." / "tool";
  const fs::path builtNormal = (self_ / built).lexically_normal();
  const fs::path installed = self_ / name;
  enum class Kind { none, program, plainFile, folder };
  struct Case {
    const char* what;
    Kind installedKind;
    Kind builtKind;
    fs::path expected;
  };
  const Case cases[] = {
      {"neither", Kind::none, Kind::none, builtNormal},
      {"installed only", Kind::program, Kind::none, installed},
      {"both", Kind::program, Kind::program, builtNormal},
      {"built only", Kind::none, Kind::program, builtNormal},
      {"built not executable", Kind::program, Kind::plainFile, installed},
      {"a folder in the build tree's place", Kind::program, Kind::folder, installed},
      {"installed not executable", Kind::plainFile, Kind::none, builtNormal},
  };
  for (const Case& c : cases) {
    fs::remove_all(self_ / work_);
    fs::create_directories(self_ / work_);
    const auto make = [this](Kind kind, const fs::path& place) {
      if (kind == Kind::program || kind == Kind::plainFile) makeFile(place, kind == Kind::program);
      if (kind == Kind::folder) fs::create_directories(self_ / place);
    };
    make(c.installedKind, name);
    make(c.builtKind, built.lexically_normal());
    EXPECT_EQ(siblingProgram(name, built), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace flywild
