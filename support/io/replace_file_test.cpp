#include "support/io/replace_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/io/read_file.hpp"

namespace flywild {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& path) {
  std::string error;
  return readFile(path, error).value_or("");
}

// A folder of its own for each test, removed at the end.
class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) /
              ("replace-file-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    ASSERT_TRUE(fs::create_directories(folder_));
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_F(ReplaceFileTest, CreatesOrReplacesTheWholeContentAndLeavesNothingBeside) {
  const fs::path path = folder_ / "report.txt";
  std::string error;
  for (const std::string text : {"a first and longer content\n", "short\n", ""}) {
    ASSERT_TRUE(replaceFile(path, text, error)) << error;
    EXPECT_EQ(contentOf(path), text);
    EXPECT_FALSE(fs::exists(path.string() + ".partial"));
  }
  EXPECT_TRUE(error.empty());
}

// A file that cannot be written or moved into place is named in the error
// with the reason, what was at the path stays as it was, and no partial
// file is left beside it.
TEST_F(ReplaceFileTest, FailuresNameTheFileAndKeepWhatWasThere) {
  struct Case {
    const char* what;
    fs::path path;
    std::string expectedError;
  };
  const fs::path missing = folder_ / "missing" / "report.txt";
  const fs::path folderInTheWay = folder_ / "taken";
  ASSERT_TRUE(fs::create_directories(folderInTheWay / "inside"));
  const Case cases[] = {
      {"its folder does not exist", missing,
       "cannot write " + missing.string() + ".partial: No such file or directory"},
      {"a folder is in its place", folderInTheWay,
       "cannot move " + folderInTheWay.string() + " into place: Is a directory"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(replaceFile(c.path, "text", error)) << c.what;
    EXPECT_EQ(error, c.expectedError) << c.what;
    EXPECT_FALSE(fs::exists(c.path.string() + ".partial")) << c.what;
  }
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  EXPECT_TRUE(fs::is_directory(folderInTheWay / "inside"));
}

}  // namespace
}  // namespace flywild
