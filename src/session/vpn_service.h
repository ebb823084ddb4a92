#pragma once

#include "session/vpn_engine.h"
#include "session/vpn_status.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The durations of the session service; tests shorten them.
struct VpnServiceTimings {
    // A connected tunnel is left alone this long before the health watch starts.
    std::chrono::milliseconds grace = std::chrono::seconds(45);
    // Period of the health watch's exit-address probe.
    std::chrono::milliseconds healthPeriod = std::chrono::seconds(60);
    // Limit of the adoption check before a connect.
    std::chrono::milliseconds reconcileLimit = std::chrono::seconds(20);
    // Limit of the clean engine disconnect before a connect.
    std::chrono::milliseconds disconnectLimit = std::chrono::seconds(15);
};

// The state machine between the main screen and the data plane. It owns the one engine, passes each
// of its reports on, runs connect and disconnect bodies one at a time, stamps every session with a
// generation so that late work of an older session never acts on a newer one, adopts a tunnel an
// earlier run left running, and watches a connected tunnel's exit address while the application is
// in the foreground. Every diagnostic is one tagged line on the standard output.
//
// Destroy it after dispose(), with deleteLater() when an engine report may be on the stack.
class VpnService : public QObject {
    Q_OBJECT
public:
    using DeadTunnelCallback = std::function<QCoro::Task<>()>;
    using StatusCallback = std::function<void(const AppVpnStatus&)>;
    using ResumedProbe = std::function<bool()>;

    // Creates the engine through `makeEngine`, with the service's status handler; nothing else
    // happens (no process, file or timer). `onStatus` receives every engine report unchanged.
    VpnService(DeadTunnelCallback onDeadTunnel, StatusCallback onStatus, const VpnEngineFactory& makeEngine,
               VpnServiceTimings timings = {}, QObject* parent = nullptr);
    ~VpnService() override;

    // Once: adopts a session an earlier run left running. Never fails; a second call returns at once.
    QCoro::Task<> initialize();

    // Starts a new session with a VLESS link and ends when its connect body has ended. Fails with the
    // engine's error, unchanged, when the engine's connect fails. Does nothing after dispose().
    QCoro::Task<> connectUrl(QString url);

    // Ends the session. `source` names the requester ("USER_BUTTON", "CONNECT_ERROR", ...); requests
    // from the watchdog sources ("HEALTH_WATCH", "DEAD_TUNNEL", "CONNECT_TIMEOUT") are dropped when
    // `expectedGeneration` is not the current one or a connect or disconnect is under way.
    QCoro::Task<> disconnect(QString source, std::optional<qint64> expectedGeneration = std::nullopt);

    // Whether the application is in the foreground; true probes a watched tunnel at once.
    void setAppResumed(bool resumed);

    // No permission is needed on this platform: resolves to true at once.
    QCoro::Task<bool> requestPermission();

    // Ends the service: watchers cancelled, lifecycle disconnected, engine disconnect started.
    void dispose();

    // The engine's count of the tunnel's traffic; none when no tunnel is up. Never fails.
    QCoro::Task<std::optional<TrafficCounters>> readTraffic();

    // Number of the current session.
    qint64 generation() const { return _generation; }
    VpnLifecycle lifecycle() const { return _lifecycle; }

    // Tells whether the application is in the foreground now; when empty or failing, the last value
    // given to setAppResumed() decides.
    void setResumedProbe(ResumedProbe probe) { _resumedProbe = std::move(probe); }

private:
    class ExclusiveLock;
    friend class VpnServiceTestAccess;

    void _handleEngineStatus(const AppVpnStatus& status);
    void _syncConnectedFromPlugin();
    void _setLifecycle(VpnLifecycle lifecycle);
    bool _isCurrent(qint64 generation) const;
    QCoro::Task<> _runExclusive(std::function<QCoro::Task<>()> body);
    QCoro::Task<> _connectBody(QString url, qint64 generation);
    QCoro::Task<> _disconnectBody();
    void _adopted(qint64 generation, const QString& line);
    void _cancelWatchers();
    void _armHealthAfterGrace(qint64 generation);
    void _graceExpired(qint64 generation);
    QCoro::Task<> _healthTick(qint64 generation);
    QCoro::Task<> _deadTunnel(qint64 generation);
    QCoro::Task<bool> _probeExitIp();
    bool _resumedNow() const;

    DeadTunnelCallback _onDeadTunnel;
    StatusCallback _onStatus;
    VpnServiceTimings _timings;
    // Shared with every pending engine operation, so that the engine outlives the service until the
    // last of them has ended (see the constructor).
    std::shared_ptr<VpnEngine> _engine;
    bool _initialized = false;
    bool _disposed = false;
    std::shared_ptr<ExclusiveLock> _exclusiveLock;
    qint64 _generation = 0;
    VpnLifecycle _lifecycle = VpnLifecycle::disconnected;
    QString _lastEngineState = QStringLiteral("DISCONNECTED");
    QTimer _graceTimer;
    qint64 _graceGeneration = 0;
    QTimer _healthTimer;
    bool _healthArmed = false;
    qint64 _healthGeneration = 0;
    qint64 _healthFailures = 0;
    bool _exitIpSeen = false;
    bool _appResumed = false;
    ResumedProbe _resumedProbe;
};
