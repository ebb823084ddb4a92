#pragma once

// Exit codes of the single-instance probe program, shared with its test.
namespace probe {
constexpr int kRaisedExitCode = 3;
constexpr int kUnansweredExitCode = 4;
constexpr int kNotListeningExitCode = 5;
constexpr int kUsageExitCode = 2;
} // namespace probe
