#pragma once

#include <QString>

// The four looks of the tray icon.
enum class TrayVpnState { disconnected, connecting, connected, error };

// What the main screen shows of the VPN, as the tray and the notifications follow it: whether the
// latest engine report is connected, whether a connect or a user's disconnect runs, and the line
// under the power button; or that no main screen is shown because nobody is signed in.
struct VpnView {
    bool connected = false;
    bool busy = false;
    // Empty when the screen shows no error.
    QString errorText;
    // Nobody is signed in, so there is no VPN session to switch: the power action is off.
    bool signedOut = false;
    // The live figures as the main screen shows them, one "label: value" a line; empty when none.
    QString figures{};

    // Busy first (the screen shows "connecting" while either runs), then connected, then an error.
    TrayVpnState trayState() const {
        if (busy)
            return TrayVpnState::connecting;
        if (connected)
            return TrayVpnState::connected;
        return errorText.isEmpty() ? TrayVpnState::disconnected : TrayVpnState::error;
    }

    bool operator==(const VpnView&) const = default;
};

// A message the tray shows once.
struct TrayNotice {
    enum class Kind {
        // The VPN came up.
        connected,
        // The VPN went down without anybody asking (the health watch or the engine's watcher).
        dropped,
        // A connect ended without a tunnel; `detail` is the error text.
        connectFailed,
        // The window was closed while the VPN is up: the program stays in the tray.
        keptInTray,
        // The support report is on the clipboard.
        diagnosticsCopied,
    };
    Kind kind;
    QString detail;

    bool operator==(const TrayNotice&) const = default;
};
