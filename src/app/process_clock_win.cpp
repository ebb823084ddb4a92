/*
 * Subtracts the process's creation time from the current system time, both as FILETIME counts, to
 * give its age in milliseconds.
 */
#include "app/process_clock.h"

#include <windows.h>

namespace host {

namespace {

// FILETIME counts 100-nanosecond intervals.
long long hundredNanoseconds(const FILETIME& time) {
    ULARGE_INTEGER value{};
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return static_cast<long long>(value.QuadPart);
}

} // namespace

std::optional<std::chrono::milliseconds> timeSinceProcessStart() {
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user))
        return std::nullopt;
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    // Ten thousand 100-nanosecond units make one millisecond, so a difference of 25,000,000 gives
    // 2500 ms.
    return std::chrono::milliseconds((hundredNanoseconds(now) - hundredNanoseconds(creation)) / 10000);
}

} // namespace host
