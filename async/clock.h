#pragma once

#include <chrono>
#include <cstdint>

namespace pellora {

// Time as the event loop sees it. The real loop follows the steady clock; the virtual loop used
// in tests starts at zero and moves only when a test advances it.
using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

// Identifies a scheduled timer so it can be cancelled; 0 never names a timer.
using TimerId = std::uint64_t;

}  // namespace pellora
