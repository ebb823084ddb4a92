#pragma once

#include <QString>

// The engine's report of its state, built whole for every change and never modified afterwards.
class AppVpnStatus {
public:
    AppVpnStatus(QString duration, qint64 counter1, qint64 counter2, qint64 counter3, qint64 counter4,
                 QString state, QString mode);

    // What a consumer holds before the first report: "00:00:00", counters 0, "DISCONNECTED", "".
    static AppVpnStatus initial();

    const QString& duration() const { return _duration; }
    qint64 counter1() const { return _counter1; }
    qint64 counter2() const { return _counter2; }
    qint64 counter3() const { return _counter3; }
    qint64 counter4() const { return _counter4; }
    const QString& state() const { return _state; }
    const QString& mode() const { return _mode; }

    // States compare after conversion to upper case, so "connected" counts as connected.
    bool isState(const QString& upperCaseState) const { return _state.toUpper() == upperCaseState; }
    bool isConnected() const { return isState(QStringLiteral("CONNECTED")); }

private:
    QString _duration;
    qint64 _counter1;
    qint64 _counter2;
    qint64 _counter3;
    qint64 _counter4;
    QString _state;
    QString _mode;
};

// The session service's own view of the session; the order of the values is their index.
enum class VpnLifecycle { disconnected, connecting, connected, disconnecting };

// The value's name in upper case, as the "VPN_STATE " log line writes it.
QString lifecycleText(VpnLifecycle lifecycle);
