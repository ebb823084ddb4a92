// Session reconciliation: a full tunnel left running by an earlier run is adopted when it is
// complete and healthy, torn down when it is partial or unhealthy; the adoption watcher notices
// when the adopted core ends.

#include "dataplane/windows/windows_vpn_engine.h"

#include "dataplane/diag_text.h"

#include "common/async.h"

#include <QTimer>

namespace {

const QString kTunGateway = QStringLiteral("10.10.0.1/24");

} // namespace

void WindowsVpnEngine::_cancelWatcher() {
    if (_watchTimer) {
        _watchTimer->stop();
        _watchTimer->deleteLater();
    }
    _watchTimer = nullptr;
}

QCoro::Task<bool> WindowsVpnEngine::reconcileExistingSession(QString reason) {
    QPointer<WindowsVpnEngine> self(this);
    // Work of a reconciliation that a newer action has overtaken is dropped.
    const qint64 g = _generation;
    co_await _diag(QStringLiteral("stage=SESSION_RECONCILE reason=") + reason);
    if (!self)
        co_return false;
    const QList<qint64> pids = co_await _findOwnedXrayPidsByPath();
    if (!self)
        co_return false;
    const DataplaneState state = co_await _probeOwnedDataplane();
    if (!self)
        co_return false;
    const bool complete = !pids.isEmpty() && state.tunUp && state.tunIp == kTunGateway && state.routes;
    QStringList ids;
    for (const qint64 pid : pids)
        ids << QString::number(pid);
    co_await _diag(QStringLiteral("session_detect xray_pids=%1 tun=%2 ip=%3 routes=%4 bypass=%5 complete=%6")
                       .arg(ids.join(QLatin1Char(',')), diagFlag(state.tunUp), state.tunIp,
                            diagFlag(state.routes), diagFlag(state.bypass), diagFlag(complete)));
    if (!self)
        co_return false;

    QString cleanup;
    if (complete) {
        const bool tcp = co_await _probeTcp443Direct();
        if (!self)
            co_return false;
        const std::optional<QString> exit = co_await probeSystemExitIp();
        if (!self)
            co_return false;
        co_await _diag(QStringLiteral("session_health tcp443=%1 system_exit=%2")
                           .arg(diagFlag(tcp), exit.value_or(QStringLiteral("timeout"))));
        if (!self || _generation != g)
            co_return false;
        if (tcp && exit == _platform.settings.ExpectedExitIp) {
            const qint64 pid = pids.first();
            const std::shared_ptr<AsyncMutex> machine = _machineLock;
            const AsyncMutex::Guard oneAtATime = co_await machine->lock();
            if (!self || _generation != g)
                co_return false;
            co_await _persistOwner(pid);
            if (!self)
                co_return false;
            _mode = QStringLiteral("tun");
            const qint64 adopted = ++_generation;
            _setupGeneration = adopted;
            co_await _diag(QStringLiteral("stage=SESSION_ADOPTED pid=%1 reason=%2").arg(pid).arg(reason));
            if (!self)
                co_return false;
            _emit(QStringLiteral("CONNECTED"));
            _cancelWatcher();
            _startAdoptionWatcher(pid, adopted);
            co_return true;
        }
        co_await _diag(QStringLiteral("stage=SESSION_STALE_UNHEALTHY reason=") + reason);
        cleanup = QStringLiteral("stale_unhealthy_") + reason;
    } else if (pids.isEmpty() && !state.tunUp && !state.routes && !state.bypass) {
        co_await _diag(QStringLiteral("stage=SESSION_NONE reason=") + reason);
        co_return false;
    } else {
        co_await _diag(
            QStringLiteral("stage=SESSION_STALE_PARTIAL reason=%1 xray=%2 tun=%3 routes=%4 bypass=%5")
                .arg(reason, diagFlag(!pids.isEmpty()), diagFlag(state.tunUp), diagFlag(state.routes),
                     diagFlag(state.bypass)));
        cleanup = QStringLiteral("stale_partial_") + reason;
    }
    if (!self)
        co_return false;
    co_await _stopOurXray(cleanup, g);
    if (!self || _generation != g)
        co_return false;
    co_await _clearOwnerFiles();
    if (!self || _generation != g)
        co_return false;
    _emit(QStringLiteral("DISCONNECTED"));
    co_return false;
}

void WindowsVpnEngine::_startAdoptionWatcher(qint64 pid, qint64 g) {
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    auto state = std::make_shared<WatchState>();
    QObject::connect(timer, &QTimer::timeout, this, [this, timer, pid, g, state] {
        if (_generation != g) {
            timer->stop();
            return;
        }
        if (state->busy || state->done)
            return;
        state->busy = true;
        async::fireAndForget(_adoptionWatchTick(pid, g, state));
    });
    timer->start(_platform.timings.watchPeriod);
    _watchTimer = timer;
}

QCoro::Task<> WindowsVpnEngine::_adoptionWatchTick(qint64 pid, qint64 g, std::shared_ptr<WatchState> state) {
    QPointer<WindowsVpnEngine> self(this);
    const std::optional<QString> image = co_await _queryProcessImagePath(pid);
    if (!self)
        co_return;
    bool alive = image && _isOwnPath(*image);
    if (!alive) {
        const QList<qint64> owned = co_await _findOwnedXrayPidsByPath();
        if (!self)
            co_return;
        alive = owned.contains(pid);
    }
    state->busy = false;
    if (alive || _generation != g)
        co_return;
    state->done = true;
    co_await _diag(QStringLiteral("adopted_xray_gone pid=%1").arg(pid));
    if (!self)
        co_return;
    {
        const std::shared_ptr<AsyncMutex> machine = _machineLock;
        const AsyncMutex::Guard oneAtATime = co_await machine->lock();
        if (!self || _generation != g)
            co_return;
        const bool alive = co_await _removeSessionLeftovers();
        if (!alive || !self || _generation != g)
            co_return;
    }
    _emit(QStringLiteral("DISCONNECTED"));
    _cancelWatcher();
}
