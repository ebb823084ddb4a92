#pragma once

// The main screen's VPN session in tests: the real session service over a scripted engine that
// records what it was asked and reports like the real one (CONNECTING, CONNECTED with a mode,
// DISCONNECTED), without touching the machine.

#include "session/vpn_engine.h"
#include "session/vpn_service.h"
#include "ui/client_app.h"
#include "ui/vpn_connect_screen.h"

#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class ScriptedVpnEngine final : public VpnEngine {
public:
    // What the next connects do; shared by the test and every engine it makes.
    struct Script {
        // How long a connect takes before it reports "CONNECTED" or fails.
        std::chrono::milliseconds connectTime{50};
        // The failure's message (an AppError of the plain kind), or none for a success.
        std::optional<QString> failure;
        // Fail with a time-out instead (a "TimeoutException" text).
        bool timeout = false;
        QString mode = QStringLiteral("tun");
        // When set, the check for a tunnel left running finds one after this long and reports it
        // "CONNECTED", as an adopted tunnel does.
        std::optional<std::chrono::milliseconds> adoptAfter;
        // Every call in order: "connect <link>", "disconnect", "reconcile <reason>", "probe".
        QStringList calls;
        // What the tunnel's traffic reads while connected (none while not), and how many reads there
        // were (not among the calls: the main screen reads once a second while it is visible).
        std::optional<TrafficCounters> traffic;
        int trafficReads = 0;
    };

    ScriptedVpnEngine(StatusCallback onStatus, std::shared_ptr<Script> script);

    QCoro::Task<> connect(QString vlessLink) override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<bool> reconcileExistingSession(QString reason) override;
    QCoro::Task<bool> probeTunnelAlive() override;
    QCoro::Task<std::optional<TrafficCounters>> readTraffic() override;
    QString mode() const override { return _mode; }
    std::optional<QString> lastError() const override { return _lastError; }

private:
    void _report(const QString& state);

    StatusCallback _onStatus;
    std::shared_ptr<Script> _script;
    QString _mode;
    std::optional<QString> _lastError;
};

// Short service timings and the factories that the client flow and the main screen take.
class SessionDoubles {
public:
    SessionDoubles() : script(std::make_shared<ScriptedVpnEngine::Script>()) {}

    VpnEngineFactory engines() const;
    VpnConnectScreenState::VpnServiceFactory services() const;
    ClientAppState::MainScreenFactory mainScreens(VpnConnectScreenTimings timings = {}) const;

    std::shared_ptr<ScriptedVpnEngine::Script> script;
};
