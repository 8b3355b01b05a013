/*
 * Puts iostreams on top of zlib. An output picks its buffer by file name, a chunked zlib writer
 * for .gz and a std::filebuf otherwise, while an input goes through zlib in both cases. The
 * reading buffer shows damage and a cut alike as a plain end of file and keeps what it found in
 * its own members, so callers read to the end first and then ask. Both streams own their buffer,
 * and destroying it closes the file.
 */
#include "arena/record/gzip_file.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace flywild::arena {

namespace {

constexpr std::size_t chunkBytes = std::size_t{64} * 1024;

// errno may hold the value of an older failure, so the open functions clear it first; a failure
// that leaves it at 0 then reads as "unknown error".
std::string systemError() {
  return errno != 0 ? std::strerror(errno) : "unknown error";
}

// What zlib says went wrong with file.
std::string gzipError(gzFile file) {
  int code = Z_OK;
  const char* message = gzerror(file, &code);
  if (code == Z_ERRNO) return systemError();
  return message != nullptr && *message != '\0' ? message : "unknown error";
}

// Writes through zlib in chunks.
class GzipWriteBuffer : public std::streambuf {
 public:
  explicit GzipWriteBuffer(gzFile file) : file_(file) {
    setp(chunk_.data(), chunk_.data() + chunk_.size());
  }
  ~GzipWriteBuffer() override {
    // The last partial chunk has to reach zlib before gzclose, which ends the gzip stream and
    // frees file_.
    drain();
    gzclose(file_);
  }
  GzipWriteBuffer(const GzipWriteBuffer&) = delete;
  GzipWriteBuffer& operator=(const GzipWriteBuffer&) = delete;
  GzipWriteBuffer(GzipWriteBuffer&&) = delete;
  GzipWriteBuffer& operator=(GzipWriteBuffer&&) = delete;

 protected:
  // Called when the chunk is full. Draining first makes room for c; an eof argument asks for the
  // drain alone, and not_eof turns it into a value that means success.
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  // A full flush, so that everything written so far can be read back.
  int sync() override { return drain() && gzflush(file_, Z_SYNC_FLUSH) == Z_OK ? 0 : -1; }

 private:
  bool drain() {
    const auto size = static_cast<unsigned>(pptr() - pbase());
    // size is taken before this line because setp moves pptr back to the start. The bytes
    // themselves stay in chunk_ for gzwrite, whose count must match size.
    setp(chunk_.data(), chunk_.data() + chunk_.size());
    return size == 0 || gzwrite(file_, chunk_.data(), size) == static_cast<int>(size);
  }

  gzFile file_;
  std::array<char, chunkBytes> chunk_{};
};

}  // namespace

bool compressedRecordName(const std::filesystem::path& path) {
  return path.extension() == ".gz";
}

std::unique_ptr<RecordOutput> RecordOutput::open(const std::filesystem::path& path,
                                                 std::string& error) {
  std::unique_ptr<std::streambuf> buffer;
  errno = 0;
  if (compressedRecordName(path)) {
    gzFile file = gzopen(path.c_str(), "wb");
    if (file == nullptr) {
      error = fmt::format("cannot write the record to {}: {}", path.string(), systemError());
      return nullptr;
    }
    buffer = std::make_unique<GzipWriteBuffer>(file);
  } else {
    auto plain = std::make_unique<std::filebuf>();
    if (plain->open(path, std::ios::out | std::ios::trunc | std::ios::binary) == nullptr) {
      error = fmt::format("cannot write the record to {}: {}", path.string(), systemError());
      return nullptr;
    }
    buffer = std::move(plain);
  }
  return std::unique_ptr<RecordOutput>(new RecordOutput(std::move(buffer)));
}

// The base is built before buffer_, so buffer.get() is read before the move empties buffer.
RecordOutput::RecordOutput(std::unique_ptr<std::streambuf> buffer)
    : std::ostream(buffer.get()), buffer_(std::move(buffer)) {}

RecordOutput::~RecordOutput() {
  // Runs while buffer_ still exists; the member is destroyed after this body.
  flush();
}

// Reads through zlib, which passes a file that is not gzip through as it is.
struct RecordInput::Buffer : public std::streambuf {
  explicit Buffer(gzFile opened) : file(opened) {}
  ~Buffer() override { gzclose(file); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&&) = delete;
  Buffer& operator=(Buffer&&) = delete;

  int_type underflow() override {
    if (ended) return traits_type::eof();
    const int got = gzread(file, chunk.data(), static_cast<unsigned>(chunk.size()));
    if (got > 0) {
      setg(chunk.data(), chunk.data(), chunk.data() + got);
      // Going through to_int_type keeps a 0xff byte from looking like eof.
      return traits_type::to_int_type(chunk[0]);
    }
    // Later calls give eof without asking zlib again, so cut and problem keep what the first end
    // found.
    ended = true;
    int code = Z_OK;
    gzerror(file, &code);
    // zlib reports a stream that stops before its end as a buffer error.
    if (code == Z_BUF_ERROR) {
      cut = true;
    } else if (got < 0 || code != Z_OK) {
      problem = gzipError(file);
    }
    return traits_type::eof();
  }

  gzFile file;
  std::array<char, chunkBytes> chunk{};
  bool ended = false;
  bool cut = false;
  std::string problem;
};

std::unique_ptr<RecordInput> RecordInput::open(const std::filesystem::path& path,
                                               std::string& error) {
  errno = 0;
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = fmt::format("cannot open the record {}: {}", path.string(), systemError());
    return nullptr;
  }
  // zlib accepts a new buffer size only before the first read.
  gzbuffer(file, chunkBytes);
  return std::unique_ptr<RecordInput>(new RecordInput(std::make_unique<Buffer>(file)));
}

RecordInput::RecordInput(std::unique_ptr<Buffer> buffer)
    : std::istream(buffer.get()), buffer_(std::move(buffer)) {}

RecordInput::~RecordInput() = default;

bool RecordInput::compressed() const {
  // gzdirect looks at the start of the file itself if nothing has been read yet, so this can be
  // asked before reading.
  return gzdirect(buffer_->file) == 0;
}

bool RecordInput::cutShort() const {
  return buffer_->cut;
}

const std::string& RecordInput::error() const {
  return buffer_->problem;
}

}  // namespace flywild::arena
