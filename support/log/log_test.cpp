/*
 * Pins the time zone through TZ, then compares the log's time texts with fixed strings and
 * captures standard error to check whole lines.
 */
#include "support/log/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

namespace flywild {
namespace {

TEST(LogTest, PrefixIsLocalDateAndTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  // 2026-12-16 02:03:04 UTC
  EXPECT_EQ(logPrefix(1797386584), "2026/12/16 02:03:04 ");
}

TEST(LogTest, StartTimeShowsFractionOffsetAndZone) {
  struct Case {
    const char* zone;
    std::timespec when;
    const char* text;
  };
  // The offset is split into hours and minutes: Kolkata's 330 minutes give 330 / 60 = 5 and 330 %
  // 60 = 30, so +0530. A fraction of 1000 ns is padded to 000001000, then trimmed to 000001.
  for (const Case& c : {
           Case{"UTC", {1797386584, 0}, "2026-12-16 02:03:04 +0000 UTC"},
           Case{"UTC", {1797386584, 500000000}, "2026-12-16 02:03:04.5 +0000 UTC"},
           Case{"UTC", {1797386584, 123456789}, "2026-12-16 02:03:04.123456789 +0000 UTC"},
           Case{"UTC", {1797386584, 1000}, "2026-12-16 02:03:04.000001 +0000 UTC"},
           Case{"Asia/Kolkata", {1797386584, 0}, "2026-12-16 07:33:04 +0530 IST"},
           Case{"America/New_York", {1797386584, 0}, "2026-12-15 21:03:04 -0500 EST"},
       }) {
    setenv("TZ", c.zone, 1);
    tzset();
    EXPECT_EQ(describeTime(c.when), c.text);
  }
  // TZ belongs to the whole process, so the last case's zone would otherwise leak into later
  // tests.
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(LogTest, LineIsWrittenWhole) {
  testing::internal::CaptureStderr();
  logLine("dlvrd state");
  logf("{} {}", "!!!", 42);
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      written, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d dlvrd state\n)"
                          R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d !!! 42\n)")))
      << written;
}

}  // namespace
}  // namespace flywild
