/*
 * Scans the process's status text for the line with its peak resident size; a missing line or one
 * without a number gives nothing.
 */
#include "app/process_memory.h"

#include <fstream>
#include <string>

namespace host {

// The "VmHWM:" line of /proc/self/status: "VmHWM:    12345 kB".
std::optional<long long> peakResidentKilobytes() {
    std::ifstream file("/proc/self/status");
    std::string line;
    const std::string key = "VmHWM:";
    while (std::getline(file, line)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        try {
            // stoll skips the leading blanks and stops before the unit.
            return std::stoll(line.substr(key.size()));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace host
