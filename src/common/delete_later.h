#pragma once

// Ownership of a Qt object whose last use may come from inside one of its own signals (a socket or
// a reply that wakes the coroutine holding it): the object goes from the event loop, once the signal
// has returned, never in place.

#include <QObject>

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};
