/*
 * Builds the engine's status value and its starting form, and puts the session service's own state
 * into words.
 */
#include "session/vpn_status.h"

AppVpnStatus::AppVpnStatus(QString duration, qint64 counter1, qint64 counter2, qint64 counter3,
                           qint64 counter4, QString state, QString mode)
    : _duration(std::move(duration)), _counter1(counter1), _counter2(counter2), _counter3(counter3),
      _counter4(counter4), _state(std::move(state)), _mode(std::move(mode)) {}

AppVpnStatus AppVpnStatus::initial() {
    return {QStringLiteral("00:00:00"), 0, 0, 0, 0, QStringLiteral("DISCONNECTED"), QString()};
}

QString lifecycleText(VpnLifecycle lifecycle) {
    switch (lifecycle) {
    case VpnLifecycle::disconnected:
        return QStringLiteral("DISCONNECTED");
    case VpnLifecycle::connecting:
        return QStringLiteral("CONNECTING");
    case VpnLifecycle::connected:
        return QStringLiteral("CONNECTED");
    case VpnLifecycle::disconnecting:
        return QStringLiteral("DISCONNECTING");
    }
    // Reached only by a number cast to the enum that matches none of the four values; the caller
    // then gets a null QString, which prints as empty text.
    return {};
}
