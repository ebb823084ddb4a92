#pragma once

#include <optional>

namespace host {

// The most memory this process has held resident so far (its peak resident set, in KiB), or
// nothing when the system does not tell. One implementation per platform, chosen by CMake.
std::optional<long long> peakResidentKilobytes();

} // namespace host
