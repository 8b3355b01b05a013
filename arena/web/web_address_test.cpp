/*
 * Checks parseWebAddress with texts it must read, comparing address and port, and with texts it
 * must refuse with an error that names the option.
 */
#include "arena/web/web_address.hpp"

#include <gtest/gtest.h>

namespace flywild::arena {
namespace {

TEST(WebAddress, ReadsPortAndOptionalAddress) {
  struct Case {
    std::string_view text;
    std::string host;
    std::uint16_t port;
  };
  // "8080" has no colon and keeps the default host; "[::1]:0" loses its brackets.
  for (const Case& good : {Case{"8080", "127.0.0.1", 8080}, Case{"0.0.0.0:80", "0.0.0.0", 80},
                           Case{"[::1]:0", "::1", 0}, Case{"::1:9", "::1", 9}}) {
    std::string error;
    const std::optional<WebAddress> address = parseWebAddress(good.text, error);
    ASSERT_TRUE(address) << good.text << ": " << error;
    EXPECT_EQ(address->host, good.host);
    EXPECT_EQ(address->port, good.port);
  }
  // 65536 is one past the largest port.
  for (std::string_view bad : {"", "x", "80x", "65536", "-1", ":80", "127.0.0.1:", "[::1]"}) {
    std::string error;
    EXPECT_FALSE(parseWebAddress(bad, error)) << bad;
    EXPECT_NE(error.find("--web"), std::string::npos) << bad;
  }
}

}  // namespace
}  // namespace flywild::arena
