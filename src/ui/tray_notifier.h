#pragma once

#include "ui/tray_state.h"

#include <QObject>

// Decides, from the successive views of the VPN, when the user is told something: when the VPN
// comes up, when it goes down while nobody asked for it, and when a connect fails (with its error).
//
// A disconnect counts as asked for when it runs while the view is busy (the power button, the
// sign-out) or after expectDisconnect() (the program's quit).
class TrayNotifier : public QObject {
    Q_OBJECT
public:
    explicit TrayNotifier(QObject* parent = nullptr) : QObject(parent) {}

    // The new view of the VPN; emits at most one notice for the change.
    void setView(const VpnView& view);
    // The next disconnect is the program's own (quit): no notice for it.
    void expectDisconnect() { _disconnectExpected = true; }

Q_SIGNALS:
    void notice(const TrayNotice& notice);

private:
    VpnView _view;
    bool _connectAttempt = false;
    bool _disconnectExpected = false;
};
