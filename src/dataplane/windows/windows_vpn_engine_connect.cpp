// The connect sequence: the core first runs as a local proxy whose exit address is checked, then as
// the full tunnel, which is accepted only when the system's own traffic leaves from the expected
// address and the resolver works. Every stage is logged; every failure rolls the machine back.

#include "dataplane/windows/windows_vpn_engine.h"

#include "common/async.h"
#include "common/errors.h"
#include "platform/core_launcher.h"

#include <QCoreApplication>

namespace {

const QString kAdminMessage = QStringLiteral(
    "Нужны права администратора. Закройте приложение и запустите ярлык «VPN Lindra TEST» или файл "
    "Launch-VPN-Lindra.bat (либо «Запуск VPN Lindra.bat») из папки установки — один раз подтвердите UAC.");
const QString kConflictMessage =
    QStringLiteral("Включён другой VPN (KorvoVPN/Outline). Выключи его полностью, затем подключись снова.");
const QString kNoUplinkMessage =
    QStringLiteral("Не найден физический интернет-адаптер (исключены Outline/TAP/TUN).");
const QString kDnsMessage = QStringLiteral("Не удалось подключить VPN. Этап: POST_TUN_DNS_CHECK");
// The seconds are part of the text and do not follow timings.connectLimit; a change of the limit
// needs a change here.
const QString kTimeoutMessage =
    QStringLiteral("Таймаут подключения (45с). Этап не завершён — смотри diag.log.");

// ip may also be the word "timeout", which the caller puts in when the probe gave no address.
QString systemExitMessage(const QString& ip, const QString& expected) {
    return QStringLiteral("Не удалось подключить VPN. Этап: POST_TUN_SYSTEM_IP_CHECK (exit=%1, нужен %2). "
                          "Прокси Xray работает, полный TUN — нет.")
        .arg(ip, expected);
}

// The port numbers are literal text, so they have to be kept equal to kSocksPort and kHttpPort by
// hand.
QString portsBusyMessage(const QString& pids) {
    return QStringLiteral("Порты 10808/10809 заняты другой программой (PID %1). Закройте её и подключитесь "
                          "снова.")
        .arg(pids);
}

// Runs the body and notes that it ended, so that the connect limit is told apart from a time-out
// that the body itself fails with.
QCoro::Task<> noteEnd(QCoro::Task<> body, std::shared_ptr<bool> ended) {
    try {
        co_await std::move(body);
    } catch (...) {
        *ended = true;
        // The flag is set before the exception travels on, so connect already sees it when it
        // examines the error.
        throw;
    }
    *ended = true;
}

} // namespace

QString WindowsVpnEngine::noWindowsDataPlaneMessage() {
    return QStringLiteral("VPN подключается только в Windows: на этом компьютере нет PowerShell, "
                          "драйвера Wintun и маршрутов Windows.");
}

// Wraps _connectBody with the checks before it and the time limit around it. A normal return means
// connected, adopted, or overtaken by a newer call; a failure of the attempt itself throws. The
// engine can be destroyed during any wait, so self is tested after each one before a member is
// touched.
QCoro::Task<> WindowsVpnEngine::connect(QString vlessLink) {
    QPointer<WindowsVpnEngine> self(this);
    _lastError.reset();
    _mode.clear();
    _emit(QStringLiteral("CONNECTING"));
    // The number identifies this attempt. Every later connect or disconnect raises the counter,
    // and a step that finds another value than g knows that the machine is no longer its own.
    const qint64 g = ++_generation;
    _cancelWatcher();
    co_await _diag(QStringLiteral("stage=CONNECT_BEGIN"));
    if (!self)
        throw engineDestroyed();

    // Tested before anything on the machine is read or changed, so this exit has nothing to roll
    // back.
    if (!_platform.windowsDataPlane) {
        _lastError = noWindowsDataPlaneMessage();
        co_await _diag(QStringLiteral("failure_stage=windows_data_plane_missing"));
        if (!self)
            throw engineDestroyed();
        _emit(QStringLiteral("DISCONNECTED"));
        throw AppError::plain(noWindowsDataPlaneMessage());
    }

    // C++ allows no co_await inside a catch block, so the text is kept here and logged afterwards.
    // A failed guard does not end the attempt: it counts as "nothing adopted" and a new session is
    // set up.
    std::optional<QString> guardError;
    bool adopted = false;
    try {
        adopted = co_await reconcileExistingSession(QStringLiteral("connect_guard"));
    } catch (...) {
        guardError = failureText(std::current_exception());
    }
    if (!self)
        throw engineDestroyed();
    // A session that was taken over ends the call as a success, before the body could kill its
    // core as an orphan.
    if (adopted) {
        co_await _diag(QStringLiteral("stage=CONNECT_ADOPTED_SKIP_NEW"));
        co_return;
    }
    if (guardError) {
        co_await _diag(QStringLiteral("connect_guard_err=") + *guardError);
        if (!self)
            throw engineDestroyed();
    }
    if (_generation != g)
        co_return;

    // Shared ownership, because after a time-out the body goes on and may set the flag when this
    // frame is gone.
    auto ended = std::make_shared<bool>(false);
    bool limitPassed = false;
    try {
        co_await async::withTimeout(noteEnd(_connectBody(vlessLink, g), ended),
                                    _platform.timings.connectLimit);
    } catch (const AppError& error) {
        // Two conditions mark the connect limit: a Timeout error and a body that has not ended. If
        // a step inside the body times out by itself, noteEnd has set the flag and the error is
        // passed on unchanged. The rollback has to wait for the flag below, since it needs
        // co_await.
        if (error.kind() != AppError::Kind::Timeout || *ended)
            throw;
        limitPassed = true;
    }
    if (!self)
        throw engineDestroyed();
    if (!limitPassed)
        co_return;
    // A newer connect or a disconnect has taken over the machine while the body waited: what is
    // set up now is theirs, and this attempt ends silently like its body.
    if (_generation != g)
        co_return;

    // The body runs on; the newer generation makes it end silently at its next step.
    const qint64 rollback = ++_generation;
    // Say the attempt was 5: the rollback is now 6, and the body, still comparing with 5, stops at
    // its next check. A connect pressed during the rollback becomes 7, which keeps the state
    // change below from being announced over it.
    co_await _diag(QStringLiteral("failure_stage=GLOBAL_CONNECT_TIMEOUT"));
    if (!self)
        throw engineDestroyed();
    _lastError = kTimeoutMessage;
    co_await _stopOurXray(QStringLiteral("global_timeout"), rollback);
    if (!self)
        throw engineDestroyed();
    co_await _restoreProxy();
    if (!self)
        throw engineDestroyed();
    if (_generation == rollback)
        _emit(QStringLiteral("DISCONNECTED"));
    // Thrown even when a newer attempt has begun meanwhile, because this caller's attempt did run
    // out of time.
    throw AppError::plain(kTimeoutMessage);
}

// Runs the stages in order and gives up silently, without state change or rollback, as soon as the
// attempt is no longer current. The checks up to the uplink report their failure directly;
// everything after it goes through the common rollback at the end.
QCoro::Task<> WindowsVpnEngine::_connectBody(QString link, qint64 g) {
    QPointer<WindowsVpnEngine> self(this);
    // self is tested first, so _generation is not read from a destroyed engine. After every
    // co_await this must come before the next use of a member.
    const auto current = [this, &self, g] { return self && _generation == g; };
    const Settings settings = _platform.settings;

    co_await _diag(QStringLiteral("stage=CLEAR_PROXY"));
    if (!current())
        co_return;
    co_await _clearOurProxyIfPresent(_platform);
    if (!current())
        co_return;
    co_await _diag(QStringLiteral("stage=ENSURE_XRAY"));
    if (!current())
        co_return;
    co_await ensureXray();
    if (!current())
        co_return;
    co_await _diag(QStringLiteral("stage=KILL_ORPHANS"));
    if (!current())
        co_return;
    const QList<qint64> foreignHolders = co_await _killOrphans(g);
    if (!current())
        co_return;
    // Both stages listen on the same two local ports, so a port held by another program ends the
    // attempt before a route is added or a core started.
    if (!foreignHolders.isEmpty()) {
        QStringList ids;
        for (const qint64 pid : foreignHolders)
            ids << QString::number(pid);
        _lastError = portsBusyMessage(ids.join(QStringLiteral(", ")));
        co_await _diag(QStringLiteral("failure_stage=ports_busy pids=") + ids.join(QLatin1Char(',')));
        if (!current())
            co_return;
        _emit(QStringLiteral("DISCONNECTED"));
        throw AppError::plain(_lastError.value_or(QString()));
    }

    const bool elevated = co_await _isAdmin();
    if (!current())
        co_return;
    co_await _diag(QStringLiteral("stage=CHECK_ADMIN elevated=%1 app_pid=%2")
                       .arg(elevated ? QStringLiteral("true") : QStringLiteral("false"))
                       .arg(QCoreApplication::applicationPid()));
    if (!current())
        co_return;
    // Stays empty for each of the three refusals below, which only set _lastError; the single exit
    // after them announces and throws. The checks exclude each other: without elevation neither
    // the tunnel check nor the adapter search is run.
    std::optional<PhysicalUplink> uplink;
    if (!elevated) {
        _lastError = kAdminMessage;
    } else if (co_await hasConflictingTunnel(_platform)) {
        if (!current())
            co_return;
        _lastError = kConflictMessage;
        co_await _diag(QStringLiteral("failure_stage=conflicting_tunnel"));
    } else {
        if (!current())
            co_return;
        uplink = co_await _resolvePhysicalUplink();
        if (!current())
            co_return;
        if (!uplink) {
            _lastError = kNoUplinkMessage;
            co_await _diag(QStringLiteral("failure_stage=no_physical_uplink"));
        }
    }
    if (!current())
        co_return;
    // No route or core of this attempt exists yet, so there is no rollback here.
    if (!uplink) {
        _emit(QStringLiteral("DISCONNECTED"));
        throw AppError::plain(_lastError.value_or(QString()));
    }
    co_await _diag(QStringLiteral("stage=PHYSICAL_UPLINK alias=%1 gw=%2 if=%3")
                       .arg(uplink->alias, uplink->gateway)
                       .arg(uplink->ifIndex));
    if (!current())
        co_return;

    // Holds the exception until the catch block is left, because the rollback has to co_await. A
    // co_return inside the try skips the rollback on purpose: the machine then belongs to a newer
    // attempt.
    std::exception_ptr failure;
    try {
        co_await _diag(QStringLiteral("stage=INSTALL_SERVER_BYPASS"));
        // The route to the server through the physical gateway goes in before the core starts. A
        // false result means that the engine is gone or the attempt was overtaken while it waited
        // for the lock, not that the route failed; that would throw.
        if (!current() || !co_await _installBypassFor(g, uplink->gateway, uplink->ifIndex))
            co_return;
        co_await _diag(QStringLiteral("stage=START_XRAY_PROXY"));
        if (!current())
            co_return;
        // First stage: no tunnel and no uplink. A refusal comes back as false with its text in
        // _lastError, and the throw below only carries it into the common rollback.
        const bool proxyAccepted = co_await _runXraySession(g, false, std::nullopt, link, true);
        if (!current())
            co_return;
        if (!proxyAccepted) {
            co_await _diag(QStringLiteral("failure_stage=CHECK_PROXY_EXIT"));
            throw AppError::plain(_lastError.value_or(QString()));
        }
        co_await _diag(QStringLiteral("stage=CHECK_PROXY_EXIT pass exit=") + settings.ExpectedExitIp);
        if (!current())
            co_return;

        // The proxy core must be gone before the tunnel core starts, as both use the same ports
        // and the same config.json. The route is then installed again, so the tunnel starts with
        // it in place whatever the stop did to it.
        co_await _stopOurXray(QStringLiteral("switch_to_tun"), g);
        if (!current() || !co_await _installBypassFor(g, uplink->gateway, uplink->ifIndex))
            co_return;
        co_await _diag(QStringLiteral("stage=START_TUN uplink=") + uplink->alias);
        if (!current())
            co_return;
        const bool tunAccepted = co_await _runXraySession(g, true, uplink->alias, link, false);
        if (!current())
            co_return;
        if (!tunAccepted) {
            co_await _diag(QStringLiteral("failure_stage=START_TUN"));
            throw AppError::plain(_lastError.value_or(QString()));
        }

        // The core adds the tunnel routes itself; nothing here does, and the pause that follows is
        // the whole wait. The gateway in this text repeats the one in the tun inbound.
        co_await _diag(
            QStringLiteral("stage=WAIT_TUN_ROUTES core=autoSystemRoutingTable gateway=10.10.0.1/24 uplink=") +
            uplink->alias);
        if (!current())
            co_return;
        co_await async::sleep(_platform.timings.tunSettlePause);
        if (!current())
            co_return;
        co_await _diag(QStringLiteral("stage=POST_TUN_SYSTEM_IP_CHECK"));
        if (!current())
            co_return;
        const std::optional<QString> systemExit = co_await probeSystemExitIp();
        if (!current())
            co_return;
        const QString shownExit = systemExit.value_or(QStringLiteral("timeout"));
        co_await _diag(
            QStringLiteral("system_exit_ip=%1 expected=%2").arg(shownExit, settings.ExpectedExitIp));
        if (!current())
            co_return;
        // An empty optional is unequal to any address, so no answer fails just like a wrong one.
        // No answer is shown as "timeout", a wrong address as itself, and only the expected
        // address passes.
        if (systemExit != settings.ExpectedExitIp) {
            co_await _diag(QStringLiteral("failure_stage=POST_TUN_SYSTEM_IP_CHECK"));
            _lastError = systemExitMessage(shownExit, settings.ExpectedExitIp);
            throw AppError::plain(systemExitMessage(shownExit, settings.ExpectedExitIp));
        }

        co_await _diag(QStringLiteral("stage=POST_TUN_DNS_CHECK"));
        if (!current())
            co_return;
        // A separate condition: a tunnel with the right exit address is still refused when names
        // do not resolve through it.
        const bool dnsOk = co_await probeSystemDns();
        if (!current())
            co_return;
        co_await _diag(QStringLiteral("system_dns_ok=") +
                       (dnsOk ? QStringLiteral("true") : QStringLiteral("false")));
        if (!current())
            co_return;
        if (!dnsOk) {
            co_await _diag(QStringLiteral("failure_stage=POST_TUN_DNS_CHECK"));
            _lastError = kDnsMessage;
            throw AppError::plain(kDnsMessage);
        }

        // A missing process object is only logged as "null"; it does not undo a connection that
        // has passed both checks.
        const QString pid = _process ? QString::number(_process->pid()) : QStringLiteral("null");
        co_await _diag(
            QStringLiteral("stage=CONNECTED mode=tun uplink=%1 bypass=%2/32 xray_pid=%3 system_exit=%4")
                .arg(uplink->alias, settings.VpnServerIp, pid, shownExit));
        if (!current())
            co_return;
        _emit(QStringLiteral("CONNECTED"));
        // An earlier watcher is dropped before the new one starts, so that two do not run side by
        // side; the new one is given this attempt's number.
        _cancelWatcher();
        _startConnectedWatcher(g);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    // The catch step: a rollback the same way for every failure after the uplink was found.
    if (!current())
        co_return;
    // The log gets the full text, while _lastError, which is also what the caller receives, loses
    // the exception prefix.
    const QString text = failureText(failure);
    _lastError = withoutExceptionPrefix(text);
    co_await _diag(QStringLiteral("failure_stage=connect_catch err=") + text);
    if (!current())
        co_return;
    // The core is stopped before the proxy settings are dealt with, and DISCONNECTED is announced
    // last, when both are done. A newer attempt that appears between the steps takes over, and the
    // rest is left out.
    co_await _stopOurXray(QStringLiteral("connect_fail"), g);
    if (!current())
        co_return;
    co_await _restoreProxy();
    if (!current())
        co_return;
    _emit(QStringLiteral("DISCONNECTED"));
    throw AppError::plain(_lastError.value_or(QString()));
}

// Adds the server route on behalf of one generation, with changes to the machine serialised by the
// lock. Returns false without touching a route if the attempt was overtaken.
QCoro::Task<bool> WindowsVpnEngine::_installBypassFor(qint64 g, QString gateway, qint64 ifIndex) {
    QPointer<WindowsVpnEngine> self(this);
    // The local copy keeps the mutex alive if the engine is destroyed during the wait. It is
    // declared before the guard, so the guard unlocks first and the mutex is released after it.
    const std::shared_ptr<AsyncMutex> machine = _machineLock;
    const AsyncMutex::Guard oneAtATime = co_await machine->lock();
    // Tested only once the lock is held, because a newer attempt may have begun while this one was
    // queued.
    if (!self || _generation != g)
        co_return false;
    // Recorded under the lock and before the route command, so even a half-finished installation
    // is already marked with its generation.
    _setupGeneration = g;
    co_await _installServerBypassRoute(gateway, ifIndex);
    // Tells only that the engine still exists; a newer generation is noticed at the caller's next
    // check.
    co_return bool(self);
}

// Tries to put the proxy settings back and, if that fails, clears the engine's own. Neither
// failure leaves this method, so a rollback gets to its end.
QCoro::Task<> WindowsVpnEngine::_restoreProxy() {
    QPointer<WindowsVpnEngine> self(this);
    // Copied so that the clearing does not depend on a member of an engine that may be destroyed
    // while it waits.
    const EnginePlatform platform = _platform;
    bool restored = true;
    try {
        co_await _setProxy();
    } catch (...) {
        restored = false;
    }
    // The fallback is for a failed restore only, and it is left out when the engine has gone in
    // the meantime.
    if (restored || !self)
        co_return;
    try {
        co_await _clearOurProxyIfPresent(platform);
    } catch (...) {
        // A rollback goes on: the registry tool itself cannot change the values now.
    }
}
