#include "session/vpn_service.h"

#include "common/async.h"
#include "common/errors.h"
#include "common/stdout_log.h"

#include <QCoreApplication>
#include <QPointer>

#include <exception>
#include <utility>
#include <vector>

namespace {

const QString kConnected = QStringLiteral("CONNECTED");
const QString kDisconnected = QStringLiteral("DISCONNECTED");
const QString kHealthWatch = QStringLiteral("HEALTH_WATCH");
const QString kDeadTunnel = QStringLiteral("DEAD_TUNNEL");
const QString kConnectTimeout = QStringLiteral("CONNECT_TIMEOUT");
const QString kUserButton = QStringLiteral("USER_BUTTON");

// Consecutive failed probes after which a tunnel whose exit address was once seen counts as dead.
constexpr qint64 kDeadTunnelFailures = 3;

void log(const QString& line) {
    writeStdoutLine(line);
}

QString currentFailureText() {
    return failureText(std::current_exception());
}

// The engine's coroutines run on its members, so each engine operation holds a reference to the
// engine until it ends, also when nobody waits for it any more (a bounded wait that ran out, the
// disconnect that dispose() starts, a service destroyed meanwhile). A coroutine's parameters live in
// its frame until it ends, which is all that `engine` is here for.
template <typename T>
QCoro::Task<T> keepingEngine([[maybe_unused]] std::shared_ptr<VpnEngine> engine, QCoro::Task<T> operation) {
    co_return co_await std::move(operation);
}

QCoro::Task<> disconnectDroppingFailure(std::shared_ptr<VpnEngine> engine) {
    try {
        co_await engine->disconnect();
    } catch (...) {
        // A service that has ended has nobody to tell.
    }
}

// The last reference to the engine may go while the engine itself is on the stack: inside one of
// its reports (an owner that destroys the service from its status callback), or at the end of one
// of its operations resumed from a signal of its own timer or process. It is therefore deleted from
// the event loop, never in place.
std::shared_ptr<VpnEngine> deletedFromEventLoop(std::unique_ptr<VpnEngine> engine) {
    return {engine.release(), [](VpnEngine* released) {
                QCoreApplication* application = QCoreApplication::instance();
                if (!application) {
                    delete released;
                    return;
                }
                QMetaObject::invokeMethod(
                    application, [released] { delete released; }, Qt::QueuedConnection);
            }};
}

} // namespace

// A pending completion that every waiter awaits; completing it wakes all of them in the order they
// began waiting.
class VpnService::ExclusiveLock {
public:
    async::Wakeup::Awaiter wait() {
        async::Wakeup wakeup;
        _waiters.push_back(wakeup);
        return wakeup.wait();
    }

    void complete() {
        for (const async::Wakeup& waiter : std::exchange(_waiters, {}))
            waiter.fire();
    }

private:
    std::vector<async::Wakeup> _waiters;
};

VpnService::VpnService(DeadTunnelCallback onDeadTunnel, StatusCallback onStatus,
                       const VpnEngineFactory& makeEngine, VpnServiceTimings timings, QObject* parent)
    : QObject(parent), _onDeadTunnel(std::move(onDeadTunnel)), _onStatus(std::move(onStatus)),
      _timings(timings) {
    // The engine may outlive the service (see keepingEngine), so its reports reach the service only
    // while the service exists.
    _engine =
        deletedFromEventLoop(makeEngine([self = QPointer<VpnService>(this)](const AppVpnStatus& status) {
            if (self)
                self->_handleEngineStatus(status);
        }));
    _graceTimer.setSingleShot(true);
    _graceTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&_graceTimer, &QTimer::timeout, this, [this] { _graceExpired(_graceGeneration); });
    _healthTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&_healthTimer, &QTimer::timeout, this,
                     [this] { async::fireAndForget(_healthTick(_healthGeneration)); });
}

VpnService::~VpnService() = default;

void VpnService::_handleEngineStatus(const AppVpnStatus& status) {
    _lastEngineState = status.state().toUpper();
    _syncConnectedFromPlugin();
    _onStatus(status);
}

void VpnService::_syncConnectedFromPlugin() {
    if (_lifecycle == VpnLifecycle::connecting && _lastEngineState == kConnected)
        _setLifecycle(VpnLifecycle::connected);
}

void VpnService::_setLifecycle(VpnLifecycle lifecycle) {
    if (lifecycle == _lifecycle)
        return;
    _lifecycle = lifecycle;
    log(QStringLiteral("VPN_STATE ") + lifecycleText(lifecycle));
}

bool VpnService::_isCurrent(qint64 generation) const {
    return !_disposed && generation == _generation;
}

QCoro::Task<> VpnService::_runExclusive(std::function<QCoro::Task<>()> body) {
    QPointer<VpnService> self(this);
    while (_exclusiveLock) {
        const std::shared_ptr<ExclusiveLock> held = _exclusiveLock;
        co_await held->wait();
        if (!self)
            co_return;
    }
    const auto lock = std::make_shared<ExclusiveLock>();
    _exclusiveLock = lock;
    std::exception_ptr failure;
    try {
        co_await body();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        _exclusiveLock.reset();
    // Waiters of a destroyed service are woken too, so that they end instead of hanging forever.
    lock->complete();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> VpnService::initialize() {
    if (_initialized)
        co_return;
    _initialized = true;
    QPointer<VpnService> self(this);
    try {
        const bool adopted =
            co_await keepingEngine(_engine, _engine->reconcileExistingSession(QStringLiteral("startup")));
        if (!self)
            co_return;
        if (adopted)
            _adopted(_generation, QStringLiteral("WINDOWS_SESSION_ADOPTED_ON_STARTUP"));
    } catch (...) {
        if (self)
            log(QStringLiteral("WINDOWS_SESSION_RECONCILE_ERR ") + currentFailureText());
    }
}

void VpnService::_adopted(qint64 generation, const QString& line) {
    _lastEngineState = kConnected;
    _setLifecycle(VpnLifecycle::connected);
    _armHealthAfterGrace(generation);
    log(line);
}

QCoro::Task<> VpnService::connectUrl(QString url) {
    if (_disposed)
        co_return;
    _cancelWatchers();
    const qint64 generation = ++_generation;
    log(QStringLiteral("VPN_SESSION_START generation=%1").arg(generation));
    _setLifecycle(VpnLifecycle::connecting);
    // The body is a named object, not a lambda converted in the call: GCC 12 destroys such a
    // converted argument of an awaited coroutine twice, which releases the link's text once too often.
    std::function<QCoro::Task<>()> body = [this, url, generation] { return _connectBody(url, generation); };
    co_await _runExclusive(std::move(body));
}

QCoro::Task<> VpnService::_connectBody(QString url, qint64 generation) {
    if (!_isCurrent(generation)) {
        log(QStringLiteral("CONNECT_STALE_IGNORED generation=%1").arg(generation));
        co_return;
    }
    QPointer<VpnService> self(this);
    co_await initialize();
    if (!self || !_isCurrent(generation))
        co_return;

    try {
        const bool adopted = co_await async::withTimeout(
            keepingEngine(_engine, _engine->reconcileExistingSession(QStringLiteral("before_connect"))),
            _timings.reconcileLimit);
        if (!self || !_isCurrent(generation))
            co_return;
        if (adopted) {
            _adopted(generation, QStringLiteral("WINDOWS_SESSION_ADOPTED_BEFORE_CONNECT"));
            co_return;
        }
    } catch (...) {
        if (!self)
            co_return;
        log(QStringLiteral("WINDOWS_SESSION_RECONCILE_BEFORE_CONNECT ") + currentFailureText());
    }

    // The new session starts from a clean data plane.
    try {
        co_await async::withTimeout(keepingEngine(_engine, _engine->disconnect()), _timings.disconnectLimit);
    } catch (...) {
        if (!self)
            co_return;
        log(QStringLiteral("WINDOWS_DISCONNECT_BEFORE_CONNECT ") + currentFailureText());
    }
    if (!self || !_isCurrent(generation))
        co_return;

    co_await keepingEngine(_engine, _engine->connect(url));
    if (self && _isCurrent(generation))
        _armHealthAfterGrace(generation);
}

QCoro::Task<> VpnService::disconnect(QString source, std::optional<qint64> expectedGeneration) {
    const bool watchdog = source == kHealthWatch || source == kDeadTunnel || source == kConnectTimeout;
    if (watchdog) {
        if (expectedGeneration && *expectedGeneration != _generation) {
            log(source + QStringLiteral("_STALE_IGNORED generation=%1").arg(*expectedGeneration));
            co_return;
        }
        if (_lifecycle == VpnLifecycle::connecting) {
            log(source == kDeadTunnel
                    ? QStringLiteral("DEAD_TUNNEL_IGNORED reason=connecting")
                    : QStringLiteral("HEALTH_WATCH_STALE_IGNORED generation=%1").arg(_generation));
            co_return;
        }
        if (_lifecycle == VpnLifecycle::disconnecting) {
            log(QStringLiteral("DEAD_TUNNEL_IGNORED reason=already_disconnecting"));
            co_return;
        }
    }
    if (source == kUserButton)
        log(QStringLiteral("VPN_USER_DISCONNECT generation=%1").arg(_generation));
    log(QStringLiteral("VPN_DISCONNECT_SOURCE=") + source);
    _cancelWatchers();
    ++_generation;
    _setLifecycle(VpnLifecycle::disconnecting);
    std::function<QCoro::Task<>()> body = [this] { return _disconnectBody(); };
    co_await _runExclusive(std::move(body));
}

QCoro::Task<> VpnService::_disconnectBody() {
    QPointer<VpnService> self(this);
    co_await keepingEngine(_engine, _engine->disconnect());
    if (!self)
        co_return;
    _lastEngineState = kDisconnected;
    // A connect requested while this teardown ran owns the lifecycle now: marking it disconnected
    // would keep its tunnel from ever counting as connected, and its health watch from starting.
    if (_lifecycle != VpnLifecycle::connecting)
        _setLifecycle(VpnLifecycle::disconnected);
}

void VpnService::_cancelWatchers() {
    _healthTimer.stop();
    _graceTimer.stop();
    _healthArmed = false;
    _healthFailures = 0;
    _exitIpSeen = false;
}

void VpnService::_armHealthAfterGrace(qint64 generation) {
    _cancelWatchers();
    if (_disposed || generation != _generation)
        return;
    const auto graceSeconds = std::chrono::duration_cast<std::chrono::seconds>(_timings.grace).count();
    log(QStringLiteral("HEALTH_WATCH_ARM_PENDING generation=%1 grace_s=%2")
            .arg(generation)
            .arg(graceSeconds));
    _graceGeneration = generation;
    _graceTimer.start(_timings.grace);
}

void VpnService::_graceExpired(qint64 generation) {
    if (!_isCurrent(generation) || _lifecycle == VpnLifecycle::disconnecting ||
        _lifecycle == VpnLifecycle::disconnected) {
        log(QStringLiteral("HEALTH_WATCH_STALE_IGNORED generation=%1").arg(generation));
        return;
    }
    if (_lastEngineState == kConnected)
        _setLifecycle(VpnLifecycle::connected);
    _healthArmed = true;
    _healthFailures = 0;
    _healthGeneration = generation;
    log(QStringLiteral("HEALTH_WATCH_START generation=%1").arg(generation));
    // The period starts before the first tick, so that a tick which cancels the watch stops it.
    _healthTimer.start(_timings.healthPeriod);
    async::fireAndForget(_healthTick(generation));
}

QCoro::Task<> VpnService::_healthTick(qint64 generation) {
    const QString stale = QStringLiteral("HEALTH_WATCH_STALE_IGNORED generation=%1").arg(generation);
    const QString paused = QStringLiteral("HEALTH_WATCH_PAUSED generation=%1").arg(generation);
    if (!_isCurrent(generation)) {
        log(stale);
        co_return;
    }
    if (!_healthArmed)
        co_return;
    if (!_resumedNow()) {
        _healthFailures = 0;
        log(paused);
        co_return;
    }
    if (_lifecycle != VpnLifecycle::connected) {
        log(stale);
        co_return;
    }

    QPointer<VpnService> self(this);
    const bool ok = co_await _probeExitIp();
    if (!self)
        co_return;
    if (!_isCurrent(generation)) {
        log(stale);
        co_return;
    }
    if (!_resumedNow()) {
        _healthFailures = 0;
        log(paused);
        co_return;
    }
    if (_lifecycle != VpnLifecycle::connected && _lastEngineState != kConnected) {
        log(stale);
        co_return;
    }
    if (ok) {
        _healthFailures = 0;
        log(QStringLiteral("HEALTH_WATCH_OK generation=%1").arg(generation));
        co_return;
    }
    ++_healthFailures;
    log(QStringLiteral("HEALTH_WATCH_FAIL generation=%1 fails=%2").arg(generation).arg(_healthFailures));
    // Nothing in the system sets _exitIpSeen, so the watch reports failures and never tears the
    // tunnel down; the teardown below is kept for the day a probe starts setting it.
    if (!_exitIpSeen) {
        log(QStringLiteral("HEALTH_WATCH_SOFT_FAIL generation=%1 reason=no_exit_ip_yet").arg(generation));
        co_return;
    }
    if (_healthFailures >= kDeadTunnelFailures)
        co_await _deadTunnel(generation);
}

QCoro::Task<> VpnService::_deadTunnel(qint64 generation) {
    _cancelWatchers();
    log(QStringLiteral("DEAD_TUNNEL generation=%1").arg(generation));
    const qint64 before = _generation;
    QPointer<VpnService> self(this);
    try {
        co_await disconnect(kHealthWatch, generation);
    } catch (...) {
        // The teardown is best effort; the owner is told below only when it was accepted.
    }
    if (!self || _generation == before)
        co_return;
    try {
        co_await _onDeadTunnel();
    } catch (...) {
        // The owner's handler only reports; its failure changes nothing here.
    }
}

QCoro::Task<bool> VpnService::_probeExitIp() {
    return keepingEngine(_engine, _engine->probeTunnelAlive());
}

QCoro::Task<std::optional<TrafficCounters>> VpnService::readTraffic() {
    return keepingEngine(_engine, _engine->readTraffic());
}

bool VpnService::_resumedNow() const {
    if (_resumedProbe) {
        try {
            return _resumedProbe();
        } catch (...) {
            // The last value given to setAppResumed() decides.
        }
    }
    return _appResumed;
}

void VpnService::setAppResumed(bool resumed) {
    _appResumed = resumed;
    if (!resumed) {
        _healthFailures = 0;
        log(QStringLiteral("VPN_APP_PAUSED generation=%1").arg(_generation));
        return;
    }
    log(QStringLiteral("VPN_APP_RESUMED generation=%1").arg(_generation));
    // An immediate probe on return to the foreground.
    if (_healthArmed && _healthGeneration == _generation)
        async::fireAndForget(_healthTick(_healthGeneration));
}

QCoro::Task<bool> VpnService::requestPermission() {
    co_return true;
}

void VpnService::dispose() {
    _disposed = true;
    _cancelWatchers();
    ++_generation;
    _setLifecycle(VpnLifecycle::disconnected);
    // Not under the lock: this teardown may run alongside a body that still holds it.
    async::fireAndForget(disconnectDroppingFailure(_engine));
}
