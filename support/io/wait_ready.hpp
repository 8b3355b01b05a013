// Waiting, with a deadline, until a descriptor can be read or written.
#pragma once

#include <chrono>

namespace flywild {

// Waits until fd is ready for `events` (POLLIN, POLLOUT) or reports an error
// or hang-up, retrying after signals; false when the deadline passes first
// (time_point::max() waits for ever; a deadline already past still checks
// once) or poll fails. The descriptor is not read or written.
bool waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline);

}  // namespace flywild
