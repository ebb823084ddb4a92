#include "ui/tray_notifier.h"

void TrayNotifier::setView(const VpnView& view) {
    const VpnView before = std::exchange(_view, view);
    // A busy period that begins while not connected is a connect (the power button disconnects a
    // connected VPN instead).
    if (!before.busy && view.busy && !before.connected)
        _connectAttempt = true;
    const bool attemptEnded = before.busy && !view.busy && std::exchange(_connectAttempt, false);

    if (!before.connected && view.connected) {
        _disconnectExpected = false;
        Q_EMIT notice({TrayNotice::Kind::connected, {}});
        return;
    }
    if (before.connected && !view.connected) {
        const bool asked = before.busy || view.busy || std::exchange(_disconnectExpected, false);
        if (!asked)
            Q_EMIT notice({TrayNotice::Kind::dropped, {}});
        return;
    }
    if (attemptEnded && !view.connected && !view.errorText.isEmpty())
        Q_EMIT notice({TrayNotice::Kind::connectFailed, view.errorText});
}
