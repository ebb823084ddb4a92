// Starts the local backend, prints "BACKEND_PID <pid>" and aborts, as a test program that crashes
// with its backend still running would.

#include "support/mock_backend_harness.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    MockBackendProcess backend;
    if (!backend.ready()) {
        std::fprintf(stderr, "%s\n", qPrintable(backend.problem()));
        return 1;
    }
    std::printf("BACKEND_PID %lld\n", static_cast<long long>(backend.pid()));
    std::fflush(stdout);
    std::abort();
}
