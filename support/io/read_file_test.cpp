/*
 * Checks both readers by comparing what comes back with what was written, and the exact error text
 * when reading fails. The file tests work in a temporary folder made anew for each test, while the
 * descriptor tests use pipes, which have no size to go by and deliver their data piecemeal.
 */
#include "support/io/read_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/io/write_fully.hpp"

namespace flywild {
namespace {

namespace fs = std::filesystem;

class ReadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "read_file_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path write(const std::string& name, const std::string& text) {
    fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  fs::path folder_;
};

// Files read byte for byte, however big, and a file that is empty reads as
// empty rather than as missing.
TEST_F(ReadFile, ReadsWholeFiles) {
  // 3 MiB and 17 bytes make 48 full chunks of 64 KiB and a short one of 17 bytes. The pattern
  // below repeats every 251 bytes, which does not divide the chunk size, so a lost or repeated
  // chunk would change the content.
  std::string large(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
  // The explicit length of 19 keeps the NUL and the four characters after it; without it the
  // string would end at the NUL.
  const std::string cases[] = {"", "one line\n", std::string("no line feed\r\n\0 nul", 19), large};
  for (const std::string& text : cases) {
    std::string error;
    const std::optional<std::string> read = readFile(write("file", text), error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(*read, text);
  }
}

// Files of no known size (/proc) read to their end.
TEST_F(ReadFile, ReadsFilesOfUnknownSize) {
  std::string error;
  const std::optional<std::string> status = readFile("/proc/self/status", error);
  ASSERT_TRUE(status) << error;
  EXPECT_NE(status->find("Pid:"), std::string::npos);
}

TEST_F(ReadFile, NamesTheFileItCannotRead) {
  std::string error;
  EXPECT_FALSE(readFile(folder_ / "missing", error));
  EXPECT_EQ(error, (folder_ / "missing").string() + ": No such file or directory");
  // Opening a folder for reading succeeds and only the read fails, so this takes the path through
  // readToEnd's error, unlike the missing file above.
  EXPECT_FALSE(readFile(folder_, error));  // a folder
  EXPECT_EQ(error, folder_.string() + ": Is a directory");
}

// A pipe is read until its writer closes, across many short reads.
TEST(ReadToEnd, ReadsAPipeToItsEnd) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const std::string text(std::size_t{200} * 1024, 'x');
  // The text is larger than a Linux pipe holds by default (64 KiB), so writing it all before
  // reading would block for ever; hence a second thread. It makes 205 writes, the last of 800
  // bytes, and then closes its end, without which the reader would never see the end.
  std::thread writer([&] {
    for (std::size_t at = 0; at < text.size(); at += 1000) {
      writeFully(pipe[1], std::string_view(text).substr(at, 1000));
    }
    ::close(pipe[1]);
  });
  std::string error;
  const std::optional<std::string> read = readToEnd(pipe[0], error);
  writer.join();
  ::close(pipe[0]);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(*read, text);
}

TEST(ReadToEnd, FailsOnADescriptorThatCannotBeRead) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  std::string error;
  EXPECT_FALSE(readToEnd(pipe[1], error));  // the writing end
  EXPECT_EQ(error, "Bad file descriptor");
  ::close(pipe[0]);
  ::close(pipe[1]);
}

}  // namespace
}  // namespace flywild
