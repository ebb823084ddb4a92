#pragma once

#include <chrono>
#include <optional>

namespace host {

// Time since the operating system started this process (not since QCoreApplication was built),
// or nothing when the system does not tell. One implementation per platform, chosen by CMake.
std::optional<std::chrono::milliseconds> timeSinceProcessStart();

} // namespace host
