#include "app/process_clock.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <time.h>
#include <unistd.h>

namespace host {

namespace {

// Field 22 of /proc/self/stat: the start time in clock ticks after boot. The fields after the
// command name (which may hold blanks and parentheses) start at field 3.
std::optional<long long> startTicksAfterBoot() {
    std::ifstream file("/proc/self/stat");
    const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string field;
    for (int index = 3; index < 22; ++index) {
        if (!(fields >> field))
            return std::nullopt;
    }
    long long ticks = 0;
    if (!(fields >> ticks))
        return std::nullopt;
    return ticks;
}

} // namespace

std::optional<std::chrono::milliseconds> timeSinceProcessStart() {
    const auto ticks = startTicksAfterBoot();
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    timespec now{};
    // The kernel counts the start time on the boot-time clock (which includes suspended time).
    if (!ticks || ticksPerSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    const auto started = std::chrono::milliseconds(*ticks * 1000 / ticksPerSecond);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
    return elapsed - started;
}

} // namespace host
