/*
 * Checks the log prefix against a fixed moment in UTC, and the lines of logLine and logf as
 * captured from standard error.
 */
#include "support/log.hpp"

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

TEST(LogTest, LineIsWrittenWhole) {
  testing::internal::CaptureStderr();
  logLine("dlvrd state");
  logf("{} {}", "!!!", 42);
  const std::string written = testing::internal::GetCapturedStderr();
  // The clock supplies the prefix here, so only its shape can be matched.
  EXPECT_TRUE(std::regex_match(
      written, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d dlvrd state\n)"
                          R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d !!! 42\n)")))
      << written;
}

}  // namespace
}  // namespace flywild
