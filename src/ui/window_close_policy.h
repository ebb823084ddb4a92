#pragma once

#include "ui/tray_state.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>

struct WindowClosePolicyTimings {
    // The longest a quit waits for the VPN to go down before the program ends anyway.
    std::chrono::milliseconds quitDisconnectLimit = std::chrono::seconds(30);
};

// What closing the window and quitting mean while a tray icon exists.
//
// Closing the window while the VPN is up (or a connect or disconnect runs) keeps the program in the
// tray with the tunnel up, and says so the first time. Otherwise, or when there is no tray to come
// back from, closing quits. Quitting takes the VPN down first and then lets the program end.
class WindowClosePolicy : public QObject {
    Q_OBJECT
public:
    // Takes the VPN down; given by the owner of the session (the service's disconnect).
    using Disconnect = std::function<QCoro::Task<>()>;

    explicit WindowClosePolicy(Disconnect disconnect, WindowClosePolicyTimings timings = {},
                               QObject* parent = nullptr);

    void setView(const VpnView& view) { _view = view; }
    // Whether the system shows a tray in which the program can stay.
    void setTrayAvailable(bool available) { _trayAvailable = available; }

    // The user closes the window. True: hide the window, the program stays in the tray. False: the
    // window may close; a quit has been started and exitReady() follows it.
    bool windowCloseRequested();

    // Takes the VPN down when it is up or a connect or disconnect runs, then emits exitReady().
    // A second call while the first runs waits for nothing and emits nothing more.
    QCoro::Task<> quit();

    bool quitting() const { return _quitting; }

Q_SIGNALS:
    // The window was hidden into the tray for the first time in this run.
    void keptInTray();
    // The quit is about to take the VPN down: that disconnect is the program's own.
    void disconnectStarting();
    // The VPN is down (or the limit has passed): the program may end now.
    void exitReady();

private:
    bool _vpnActive() const { return _view.connected || _view.busy; }

    Disconnect _disconnect;
    WindowClosePolicyTimings _timings;
    VpnView _view;
    bool _trayAvailable = true;
    bool _toldKeptInTray = false;
    bool _quitting = false;
};
