// The one rollback of every failure, switch and stop: every core proven ours is ended, and the
// routes and owner files a session left behind are removed, unless a newer attempt has set the
// machine up in the meantime.

#include "dataplane/windows/windows_vpn_engine.h"

#include "common/async.h"
#include "common/errors.h"
#include "platform/core_launcher.h"

QCoro::Task<> WindowsVpnEngine::_stopOurXray(QString reason, std::optional<qint64> forGeneration) {
    QPointer<WindowsVpnEngine> self(this);
    // Taken before the first wait: the stop acts for the attempt that asked for it.
    const qint64 owner = forGeneration.value_or(_generation);
    co_await _diag(QStringLiteral("rollback_started reason=") + reason);
    if (!self)
        co_return;
    // A diagnostic line is awaited, so the outcome leaves the handler first.
    std::optional<QString> outcome;
    try {
        co_await async::withTimeout(_stopOurXrayBody(reason, owner), _platform.timings.stopLimit);
    } catch (const AppError& error) {
        outcome = error.kind() == AppError::Kind::Timeout
                      ? QStringLiteral("rollback_timeout reason=") + reason
                      : QStringLiteral("rollback_err reason=%1 err=%2").arg(reason, error.text());
    } catch (...) {
        outcome = QStringLiteral("rollback_err reason=%1 err=%2")
                      .arg(reason, failureText(std::current_exception()));
    }
    if (!self)
        co_return;
    if (outcome)
        co_await _diag(*outcome);
    if (!self)
        co_return;
    co_await _diag(QStringLiteral("rollback_completed reason=") + reason);
}

QCoro::Task<> WindowsVpnEngine::_stopOurXrayBody(QString reason, qint64 forGeneration) {
    QPointer<WindowsVpnEngine> self(this);
    // The lock outlives the engine when the engine goes while this body waits.
    const std::shared_ptr<AsyncMutex> machine = _machineLock;
    const AsyncMutex::Guard oneAtATime = co_await machine->lock();
    if (!self)
        co_return;
    if (_setupGeneration > forGeneration) {
        co_await _diag(QStringLiteral("rollback_skipped reason=%1 newer_generation=%2")
                           .arg(reason)
                           .arg(_setupGeneration));
        co_return;
    }
    const std::shared_ptr<CoreProcess> taken = std::exchange(_process, nullptr);
    if (taken)
        _markEngineStop(*taken);

    QList<qint64> candidates;
    const auto add = [&candidates](std::optional<qint64> pid) {
        if (pid && *pid >= kLowestCandidate && !candidates.contains(*pid))
            candidates << *pid;
    };
    add(taken ? std::optional<qint64>(taken->pid()) : std::nullopt);
    add(_xrayPid);
    const QString pidFile = co_await _pidFile();
    add(_pidInFile(pidFile));
    const QString ownerPath = co_await _sessionOwnerFile();
    if (!self)
        co_return;
    if (const std::optional<Json> owner = _readOwnerFile(ownerPath))
        add(json::integerTruncated(*owner, "pid"));
    const QList<qint64> found = co_await _findOwnedXrayPidsByPath();
    for (const qint64 pid : found)
        add(pid);
    if (!self)
        co_return;

    for (const qint64 pid : candidates) {
        const bool owned = co_await _pidIsOwnedXray(pid);
        if (!self)
            co_return;
        const QList<qint64> again = co_await _findOwnedXrayPidsByPath();
        if (!self)
            co_return;
        if (owned || again.contains(pid)) {
            co_await _diag(QStringLiteral("kill_owned_xray pid=%1 reason=%2").arg(pid).arg(reason));
            if (!self)
                co_return;
            // The core alone: a process tree may hold programs that are not ours.
            const QStringList arguments{QStringLiteral("/F"), QStringLiteral("/PID"), QString::number(pid)};
            co_await _runTimed(*_platform.runner, _systemProgram(_platform, QStringLiteral("taskkill.exe")),
                               arguments, _platform.timings.ownedKillLimit);
        } else {
            co_await _diag(QStringLiteral("skip_kill pid=%1 reason=not_owned_xray").arg(pid));
        }
        if (!self)
            co_return;
    }
    if (taken)
        taken->terminate();
    _xrayPid.reset();
    co_await _removeSessionLeftovers();
}

QCoro::Task<bool> WindowsVpnEngine::_removeSessionLeftovers() {
    QPointer<WindowsVpnEngine> self(this);
    co_await _cleanupTunResiduals();
    if (!self)
        co_return false;
    co_await _removeLegacyManualCaptureRoutes();
    if (!self)
        co_return false;
    co_await _removeServerBypassRoute();
    if (!self)
        co_return false;
    co_await _clearOwnerFiles();
    co_return static_cast<bool>(self);
}
