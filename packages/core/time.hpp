#pragma once

#include <chrono>
#include <string>

namespace vesk::core {

// UTC now as YYYY-MM-DDTHH:MM:SS+00:00.
std::string utc_now_iso();

// A given time as YYYY-MM-DDTHH:MM:SS+00:00.
std::string utc_iso(std::chrono::system_clock::time_point when);

// Today's local calendar date as YYYY-MM-DD.
std::string local_date_today();

// Seconds on the monotonic clock.
double monotonic_seconds();

}  // namespace vesk::core
