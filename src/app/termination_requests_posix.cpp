/*
 * Turns termination signals into a Qt signal through a pipe: the handler writes a byte, a socket
 * notifier wakes the event loop, and its slot empties the pipe and emits. The write end is a
 * global because a signal handler receives no object pointer.
 */
#include "app/termination_requests.h"

#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// The handler may only do what is safe in a signal handler: it writes one byte into a pipe whose
// other end the event loop watches.
int gWriteEnd = -1;

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gWriteEnd, &byte, 1);
}

} // namespace

TerminationRequests::TerminationRequests(QObject* parent) : QObject(parent) {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    _readEnd = ends[0];
    gWriteEnd = ends[1];
    auto* notifier = new QSocketNotifier(_readEnd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        std::array<char, 16> bytes{};
        // Several signals that arrive before the loop runs are drained together and give one
        // emission. The pipe is non-blocking, so the read on an empty pipe fails and ends the loop
        // instead of hanging it.
        while (::read(_readEnd, bytes.data(), bytes.size()) > 0) {
        }
        Q_EMIT terminationRequested();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

TerminationRequests::~TerminationRequests() {
    if (_readEnd < 0)
        return;
    // The default actions return before the pipe closes, so that a later signal does not write to
    // a closed descriptor.
    for (const int signal : kSignals)
        ::signal(signal, SIG_DFL);
    qDeleteAll(findChildren<QSocketNotifier*>());
    ::close(_readEnd);
    ::close(gWriteEnd);
    gWriteEnd = -1;
}
