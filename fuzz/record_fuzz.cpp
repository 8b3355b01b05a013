// Reads arbitrary bytes as a game record, as the arena's --replay does, and
// every tick line it accepts as a tick. Checks that no input crashes the
// reader, that an accepted record has a header of the version it reads, and
// that a refusal always says why, naming the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "arena/record/record_file.hpp"
#include "arena/server/state_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace flywild::arena;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::string error;
  const std::optional<RecordFile> record = readRecord(in, "fuzz.jsonl", error);
  if (!record) {
    if (error.rfind("fuzz.jsonl", 0) != 0) std::abort();
    return 0;
  }
  if (record->header.version != recordVersion) std::abort();
  for (const std::string& line : record->ticks) {
    if (!parseTickLine(line, error)) std::abort();
  }
  return 0;
}
