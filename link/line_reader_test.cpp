// The line reader is exercised through the receiver's tests, which cut the
// stream at every boundary; this file keeps the checks of its own contract.
#include "link/line_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace flywild {
namespace {

TEST(LineReaderTest, PiecesOfALongLineCarryPrefix) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "abcdefg\n", 8), 8);
  ::close(ends[1]);
  LineReader reader(ends[0], 4);
  LineReader::Piece piece;
  std::string error;
  std::string line;
  int pieces = 0;
  do {
    ASSERT_TRUE(reader.read(piece, error));
    EXPECT_LE(piece.part.size(), 4u);
    line.append(piece.part);
    ++pieces;
  } while (piece.prefix);
  EXPECT_EQ(line, "abcdefg");
  EXPECT_GT(pieces, 1);
  EXPECT_FALSE(reader.read(piece, error));
  EXPECT_EQ(error, "EOF");
  ::close(ends[0]);
}

}  // namespace
}  // namespace flywild
