// Records on disk, plain or gzip-compressed: a stream to write one (gzip
// when its name ends in ".gz") and one to read one (either kind, told apart
// by its first bytes). zlib does the compressing.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace flywild::arena {

// Whether a record at path is written compressed: its name ends in ".gz".
bool compressedRecordName(const std::filesystem::path& path);

// A file being written, compressed or not. Flushing it writes out what is
// buffered, so that a reader sees every line flushed so far; the gzip
// stream is finished when it is destroyed.
class RecordOutput : public std::ostream {
 public:
  // Opens (and truncates) path for writing; null, with error set to the
  // reason, when it cannot be created.
  static std::unique_ptr<RecordOutput> open(const std::filesystem::path& path, std::string& error);
  ~RecordOutput() override;
  RecordOutput(const RecordOutput&) = delete;
  RecordOutput& operator=(const RecordOutput&) = delete;

 private:
  explicit RecordOutput(std::unique_ptr<std::streambuf> buffer);
  std::unique_ptr<std::streambuf> buffer_;
};

// A file being read: its bytes, or for a gzip file what they decompress to.
// Reading ends at the end of the file; cutShort() then tells whether a
// gzip stream ended before its end, and error() says why reading stopped
// early (damaged data, a read error), or is empty.
class RecordInput : public std::istream {
 public:
  // Opens path; null, with error set to the reason, when it cannot be read.
  static std::unique_ptr<RecordInput> open(const std::filesystem::path& path, std::string& error);
  ~RecordInput() override;
  RecordInput(const RecordInput&) = delete;
  RecordInput& operator=(const RecordInput&) = delete;

  bool compressed() const;
  bool cutShort() const;
  const std::string& error() const;

 private:
  struct Buffer;
  explicit RecordInput(std::unique_ptr<Buffer> buffer);
  std::unique_ptr<Buffer> buffer_;
};

}  // namespace flywild::arena
