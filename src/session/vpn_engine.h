#pragma once

#include "session/vpn_status.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The bytes the tunnel has carried since it came up, as the operating system counts them.
struct TrafficCounters {
    qint64 received = 0;
    qint64 sent = 0;

    bool operator==(const TrafficCounters&) const = default;
};

// What the session service may ask of a data plane, and nothing else. A platform's engine
// implements it; the service and its tests depend only on this surface.
class VpnEngine {
public:
    // Receives every report of the engine, synchronously and in order of the changes.
    using StatusCallback = std::function<void(const AppVpnStatus&)>;

    virtual ~VpnEngine() = default;

    // Connects the machine with a VLESS link. Completes when connected (after a "CONNECTED"
    // report), when a running session was adopted instead, or silently when a newer attempt or a
    // disconnect superseded it; otherwise fails with an AppError whose message is the user's text.
    virtual QCoro::Task<> connect(QString vlessLink) = 0;

    // Tears the data plane down and reports "DISCONNECTED"; never fails in practice.
    virtual QCoro::Task<> disconnect() = 0;

    // Adopts a session an earlier run left running when it is complete and healthy, removes it
    // otherwise. True exactly when a session was adopted; the engine has then reported
    // "CONNECTED" itself. `reason` names the caller in the diagnostic log.
    virtual QCoro::Task<bool> reconcileExistingSession(QString reason) = 0;

    // True when the exit address seen through the local proxy is the expected one; never fails.
    virtual QCoro::Task<bool> probeTunnelAlive() = 0;

    // The tunnel's traffic as the operating system counts it (never by asking the core); none when no
    // tunnel is up or the system cannot tell. Read-only and cheap enough for once a second; never fails.
    virtual QCoro::Task<std::optional<TrafficCounters>> readTraffic() = 0;

    // The data-plane mode: "" (none), "proxy" or "tun".
    virtual QString mode() const = 0;

    // The user's text of the last failed connect, none after a success or before any connect.
    virtual std::optional<QString> lastError() const = 0;
};

// Makes the one engine of a session service, given the service's status handler. The service
// keeps the engine until the service is gone and every operation started on the engine has ended,
// then deletes it from the event loop; reports sent after the service is gone are dropped.
using VpnEngineFactory = std::function<std::unique_ptr<VpnEngine>(VpnEngine::StatusCallback)>;
