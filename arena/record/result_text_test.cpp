#include "arena/record/result_text.hpp"

#include <gtest/gtest.h>

namespace flywild::arena {
namespace {

// A measured player shows its figures; one the arena did not start and that
// never got a state shows dashes where nothing was measured.
TEST(FiguresTable, ShowsEachPlayersFiguresAndDashesForTheUnmeasured) {
  GameResult result;
  PlayerResult measured;
  measured.name = "fast";
  measured.end = "clean";
  measured.endText = "exited 0";
  measured.usage = ChildUsage{1.5, std::int64_t{3} << 20};
  measured.traffic = {"fast", 310, 300, 10, 4, 200, {190, 8000, 31000, 45300}};
  PlayerResult visitor;
  visitor.name = "visitor";
  visitor.end = "left";
  result.players = {measured, visitor};

  EXPECT_EQ(figuresTable(result),
            "name      p50 ms   p99 ms   max ms  states  dropped  cmd/state  unknown   cpu s  "
            "peak MiB  end\n"
            "fast         8.0     31.0     45.3     200        4       1.50       10    1.50  "
            "     3.0  exited 0\n"
            "visitor        -        -        -       0        0          -        0       -  "
            "       -  left\n");
}

}  // namespace
}  // namespace flywild::arena
