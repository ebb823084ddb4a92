#pragma once

// The entry of the tool and benchmark programs: runs the program's body and ends an unexpected
// failure with its description on standard error ("<program>: <description>") and exit code 1,
// rather than an abort.

#include <cstdio>
#include <exception>

namespace tooling {

template <typename Body> int runReportingFailures(const char* program, Body&& body) {
    const auto fail = [program](const char* description) {
        std::fprintf(stderr, "%s: %s\n", program, description);
        return 1;
    };
    try {
        return body();
    } catch (const std::exception& error) {
        return fail(error.what());
    } catch (...) {
        return fail("unexpected failure");
    }
}

} // namespace tooling
