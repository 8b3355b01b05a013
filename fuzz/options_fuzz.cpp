// Parses arbitrary argument vectors (NUL-separated) with the bot's options
// and checks the outcome's shape: a failure always ends with the usage text,
// a success leaves every option readable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "examples/flyWild/bot_options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> arguments;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  flywild::OptionSet options = flywild::botOptions("flyWild");
  const flywild::OptionSet::Outcome outcome = options.parse(arguments);
  const std::string usage = options.usage();
  if (!outcome.ok) {
    if (outcome.message.size() < usage.size() ||
        outcome.message.compare(outcome.message.size() - usage.size(), usage.size(), usage) != 0) {
      std::abort();
    }
  } else {
    (void)options.text("host");
    (void)options.integer("port");
  }
  return 0;
}
