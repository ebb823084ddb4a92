#include "app/termination_requests.h"

// A Windows GUI program receives no POSIX signals; the end of the user's session reaches it through
// its window.
TerminationRequests::TerminationRequests(QObject* parent) : QObject(parent) {}

TerminationRequests::~TerminationRequests() = default;
