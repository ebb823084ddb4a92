#pragma once

#include <QObject>

// Requests from outside the program to end it: on POSIX systems SIGTERM (the desktop session
// ending, a service manager), SIGINT (Ctrl-C in its terminal) and SIGHUP (its terminal going away).
// Each reaches the event loop as terminationRequested(), so that the program ends the way its own
// quit does, with the VPN taken down first. Windows sends a GUI program no such signals.
// One object at a time; while it exists it owns the handlers of those signals.
class TerminationRequests : public QObject {
    Q_OBJECT
public:
    explicit TerminationRequests(QObject* parent = nullptr);
    ~TerminationRequests() override;
    TerminationRequests(const TerminationRequests&) = delete;
    TerminationRequests& operator=(const TerminationRequests&) = delete;

Q_SIGNALS:
    void terminationRequested();

private:
    // The end of the signals' pipe that the event loop reads (POSIX), or -1.
    int _readEnd = -1;
};
