/*
 * Asks Windows for this process's memory counters and converts the peak working set from bytes to
 * whole KiB.
 */
#include "app/process_memory.h"

#include <windows.h>

#include <psapi.h>

namespace host {

std::optional<long long> peakResidentKilobytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return std::nullopt;
    return static_cast<long long>(counters.PeakWorkingSetSize / 1024);
}

} // namespace host
