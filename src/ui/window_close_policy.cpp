/*
 * Decides between hiding and quitting from the latest view and the tray's availability. A quit
 * first awaits the disconnect, up to a limit, and then emits exitReady().
 */
#include "ui/window_close_policy.h"

#include "common/async.h"
#include "common/errors.h"
#include "common/logging.h"

#include <QPointer>

WindowClosePolicy::WindowClosePolicy(Disconnect disconnect, WindowClosePolicyTimings timings, QObject* parent)
    : QObject(parent), _disconnect(std::move(disconnect)), _timings(timings) {}

bool WindowClosePolicy::windowCloseRequested() {
    if (_quitting)
        return false;
    if (_trayAvailable && _vpnActive()) {
        // exchange returns the old value, so only the first hiding is announced.
        if (!std::exchange(_toldKeptInTray, true))
            Q_EMIT keptInTray();
        return true;
    }
    async::fireAndForget(quit());
    return false;
}

QCoro::Task<> WindowClosePolicy::quit() {
    // The flag is never reset: later quits do nothing, and later close requests let the window
    // close.
    if (std::exchange(_quitting, true))
        co_return;
    QPointer self(this);
    if (_vpnActive() && _disconnect) {
        Q_EMIT disconnectStarting();
        try {
            co_await async::withTimeout(_disconnect(), _timings.quitDisconnectLimit);
        } catch (...) {
            // The program ends either way; what stopped the disconnect goes to the developers' log.
            qCWarning(vlUi) << "disconnect before quitting failed:"
                            << redact::secrets(failureText(std::current_exception()));
        }
        // The policy may have been destroyed during the wait.
        if (!self)
            co_return;
    }
    Q_EMIT exitReady();
}
