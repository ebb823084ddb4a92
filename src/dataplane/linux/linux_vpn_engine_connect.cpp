// The connect sequence on Linux: the core first runs as a local proxy whose exit address is
// checked; then our table sends the whole machine's traffic through it, which is accepted only
// when the system's own traffic leaves from the expected address and the resolver works. Every
// stage is logged; every failure removes what the attempt set up.

#include "dataplane/linux/linux_vpn_engine.h"

#include "dataplane/diag_text.h"
#include "dataplane/linux/helper_rules.h"
#include "dataplane/vless_link.h"

#include "common/async.h"
#include "common/errors.h"
#include "platform/core_launcher.h"

#include <QFileInfo>

namespace {

// The 45 seconds in the text repeat the default of connectLimit; change both together.
const QString kTimeoutMessage =
    QStringLiteral("Таймаут подключения (45с). Этап не завершён — смотри diag.log.");
const QString kDnsMessage = QStringLiteral("Не удалось подключить VPN. Этап: POST_TUN_DNS_CHECK");
const QString kNoCoreMessage = QStringLiteral(
    "Не найдено ядро VPN (v2ray). Установите пакет v2ray (sudo apt install v2ray) и подключитесь снова.");
// The version in the text repeats kMinimumCoreVersion.
const QString kOldCoreMessage =
    QStringLiteral("Ядро VPN (v2ray) слишком старое: нужна версия 4.27.0 или новее. Обновите пакет v2ray.");
const QString kNoHelperMessage =
    QStringLiteral("Не найден помощник VPN Lindra (vpn-lindra-helper). Переустановите приложение.");
const QString kPrivilegeMessage = QStringLiteral(
    "Нужны права администратора для сетевых правил VPN: подтвердите запрос системы или запустите "
    "приложение от имени администратора.");
// These four numbers are the ports that _connectBody tests.
const QString kPortsBusyMessage = QStringLiteral(
    "Порты VPN (10808, 10809, 10810, 10853) заняты другой программой. Закройте её и подключитесь снова.");

QString systemExitMessage(const QString& ip, const QString& expected) {
    return QStringLiteral("Не удалось подключить VPN. Этап: POST_TUN_SYSTEM_IP_CHECK (exit=%1, нужен %2). "
                          "Прокси Xray работает, полный TUN — нет.")
        .arg(ip, expected);
}

// Records that the body finished, by return or by exception. connect needs this to tell a Timeout
// error thrown inside the body from its own limit running out. The flag is shared, so it stays
// valid whichever side ends first.
QCoro::Task<> noteEnd(QCoro::Task<> body, std::shared_ptr<bool> ended) {
    try {
        co_await std::move(body);
    } catch (...) {
        *ended = true;
        throw;
    }
    *ended = true;
}

} // namespace

// Takes a new generation, tries to adopt a session that already exists, and otherwise runs
// _connectBody under the overall time limit. An attempt overtaken by a newer generation returns
// quietly, leaving the state to its successor.
QCoro::Task<> LinuxVpnEngine::connect(QString vlessLink) {
    QPointer<LinuxVpnEngine> self(this);
    _lastError.reset();
    _mode.clear();
    _emit(QStringLiteral("CONNECTING"));
    // From here on, steps of earlier attempts see a different number and stop at their next check.
    const qint64 g = ++_generation;
    _cancelWatcher();
    co_await _diag(QStringLiteral("stage=CONNECT_BEGIN"));

    std::optional<QString> guardError;
    bool adopted = false;
    try {
        adopted = co_await reconcileExistingSession(QStringLiteral("connect_guard"));
    } catch (...) {
        // Kept as text and logged later, because co_await is not allowed inside a catch handler.
        guardError = failureText(std::current_exception());
    }
    if (!self)
        throw AppError::plain(QStringLiteral("Подключение прервано: VPN-движок закрыт."));
    // The session found is kept, so no second core is started.
    if (adopted) {
        co_await _diag(QStringLiteral("stage=CONNECT_ADOPTED_SKIP_NEW"));
        co_return;
    }
    // A failed adoption is logged and does not stop the connect; the body tears down leftovers
    // before it starts anything.
    if (guardError)
        co_await _diag(QStringLiteral("connect_guard_err=") + *guardError);
    if (_generation != g)
        co_return;

    auto ended = std::make_shared<bool>(false);
    bool limitPassed = false;
    try {
        co_await async::withTimeout(noteEnd(_connectBody(vlessLink, g), ended),
                                    _platform.timings.connectLimit);
    } catch (const AppError& error) {
        // An error of another kind, or a timeout the body itself threw, goes to the caller
        // unchanged. What remains is the limit passing while the body had not ended.
        if (error.kind() != AppError::Kind::Timeout || *ended)
            throw;
        limitPassed = true;
    }
    if (!self)
        throw AppError::plain(QStringLiteral("Подключение прервано: VPN-движок закрыт."));
    // A limit that passed after a newer attempt or a stop began is theirs to handle.
    if (!limitPassed || _generation != g)
        co_return;

    // The new number makes a body that is still running outdated, so it stops at its next check,
    // and it gives the teardown a generation of its own to act for.
    const qint64 rollback = ++_generation;
    co_await _diag(QStringLiteral("failure_stage=GLOBAL_CONNECT_TIMEOUT"));
    _lastError = kTimeoutMessage;
    co_await _teardown(QStringLiteral("global_timeout"), rollback);
    if (!self)
        throw AppError::plain(kTimeoutMessage);
    // A newer attempt may have begun during the teardown; its status must not be overwritten. The
    // caller of this attempt still gets the error.
    if (_generation == rollback)
        _emit(QStringLiteral("DISCONNECTED"));
    throw AppError::plain(kTimeoutMessage);
}

// Checks the core, its version, the helper and then pkexec, stopping at the first one that is
// unusable. None also comes back when the engine is gone, so the caller tests that before it
// relies on the result.
QCoro::Task<std::optional<QString>> LinuxVpnEngine::_checkMachine() {
    QPointer<LinuxVpnEngine> self(this);
    co_await _diag(QStringLiteral("stage=ENSURE_XRAY core=") + _platform.coreProgram);
    // False for a missing file as well as for one without execute permission.
    if (!QFileInfo(_platform.coreProgram).isExecutable())
        co_return kNoCoreMessage;
    CommandSpec versionQuery{_platform.coreProgram, QStringList{QStringLiteral("-version")}, false,
                             _platform.timings.versionLimit};
    const ProcessResult version = co_await _platform.runner->run(std::move(versionQuery));
    if (!self)
        co_return std::nullopt;
    const std::optional<QString> found = newEnoughVersion(version.stdOut);
    co_await _diag(QStringLiteral("core_version=") + found.value_or(QStringLiteral("too_old_or_unknown")));
    // Output that names no version ends here too, with the same text as a core that is too old.
    if (!found)
        co_return kOldCoreMessage;

    co_await _diag(QStringLiteral("stage=CHECK_ADMIN elevated=%1 helper=%2")
                       .arg(diagFlag(_platform.runsAsRoot), _platform.helperProgram));
    if (!QFileInfo(_platform.helperProgram).isExecutable())
        co_return kNoHelperMessage;
    // As root the helper is started directly, so pkexec need not be there.
    if (!_platform.runsAsRoot && !QFileInfo(_platform.pkexecProgram).isExecutable())
        co_return kPrivilegeMessage;
    co_return std::nullopt;
}

// Runs the stages for generation `g`: machine check, clean-up, local proxy, exit check, nftables
// rules, then checks of the system's own traffic. After a wait, `current` decides whether the
// attempt may go on; a stage that fails throws to the single catch, whose clean-up follows below
// it.
QCoro::Task<> LinuxVpnEngine::_connectBody(QString link, qint64 g) {
    QPointer<LinuxVpnEngine> self(this);
    // `self` is tested first, since _generation can be read only while the engine exists.
    const auto current = [this, &self, g] { return self && _generation == g; };
    // A copy, so that the settings stay usable across the waits.
    const Settings settings = _platform.settings;

    const VlessLink parts = readVlessLink(link);
    if (parts.userInfo.isEmpty())
        throw AppError::invalidArgument(QStringLiteral("Invalid VLESS link (missing UUID)"));

    const std::optional<QString> unusable = co_await _checkMachine();
    if (!current())
        co_return;
    // This attempt has set nothing up yet, so the failure is reported without a teardown.
    if (unusable) {
        _lastError = *unusable;
        co_await _diag(QStringLiteral("failure_stage=machine_check"));
        if (current())
            _emit(QStringLiteral("DISCONNECTED"));
        throw AppError::plain(*unusable);
    }

    // Holds the error until after the catch block, where waiting is possible again.
    std::exception_ptr failure;
    try {
        co_await _diag(QStringLiteral("stage=KILL_ORPHANS"));
        // Leftovers go before the port test; otherwise a core from an earlier run would look like
        // another program holding the ports.
        co_await _teardown(QStringLiteral("before_connect"), g);
        if (!current())
            co_return;
        // After the teardown an open port counts as taken by someone else. Starting the core
        // anyway could leave the later checks talking to a foreign listener.
        for (const quint16 port : {kSocksPort, kHttpPort, quint16(helper_rules::kTransparentPort),
                                   quint16(helper_rules::kDnsPort)}) {
            if (co_await _portOpen(port)) {
                if (!current())
                    co_return;
                co_await _diag(QStringLiteral("failure_stage=ports_busy port=%1").arg(port));
                throw AppError::plain(kPortsBusyMessage);
            }
        }
        if (!current())
            co_return;

        co_await _diag(QStringLiteral("stage=START_XRAY_PROXY"));
        const bool proxyAccepted = co_await _startCore(g, parts.userInfo);
        // _startCore also returns false for an overtaken attempt, so that case is sorted out
        // before the result is treated as a failure.
        if (!current())
            co_return;
        if (!proxyAccepted) {
            co_await _diag(QStringLiteral("failure_stage=CHECK_PROXY_EXIT"));
            throw AppError::plain(_lastError.value_or(QString()));
        }
        const std::optional<QString> exit = co_await probeExitIp();
        if (!current())
            co_return;
        const QString shownExit = exit.value_or(QStringLiteral("timeout"));
        co_await _diag(
            QStringLiteral("proxy_exit_ip=%1 expected=%2").arg(shownExit, settings.ExpectedExitIp));
        // An empty optional differs from the expected address, so no answer fails as well. The
        // check comes before the rules, so a proxy that does not work never receives the machine's
        // traffic.
        if (exit != settings.ExpectedExitIp) {
            co_await _diag(QStringLiteral("failure_stage=CHECK_PROXY_EXIT"));
            throw AppError::plain(QStringLiteral("Нет ответа от US (exit=%1). Ожидался %2.")
                                      .arg(shownExit, settings.ExpectedExitIp));
        }
        co_await _diag(QStringLiteral("stage=CHECK_PROXY_EXIT pass exit=") + settings.ExpectedExitIp);
        if (!current())
            co_return;

        co_await _diag(QStringLiteral("stage=APPLY_RULES table=%1 server=%2")
                           .arg(QString::fromLatin1(helper_rules::kTable.data(), helper_rules::kTable.size()),
                                settings.VpnServerIp));
        // False here means the attempt was overtaken; a helper that refuses or fails throws
        // instead.
        if (!current() || !co_await _applyRulesFor(g))
            co_return;
        // Set once the table is in place and before CONNECTED is sent, because _emit puts the mode
        // into the status.
        _mode = QStringLiteral("tun");

        co_await _diag(QStringLiteral("stage=WAIT_TUN_ROUTES rules=nftables"));
        co_await async::sleep(_platform.timings.tunSettlePause);
        if (!current())
            co_return;
        co_await _diag(QStringLiteral("stage=POST_TUN_SYSTEM_IP_CHECK"));
        // The proxy was proven above; this request uses none, so the expected address can now come
        // back only if the system's traffic takes the tunnel.
        const std::optional<QString> systemExit = co_await probeSystemExitIp();
        if (!current())
            co_return;
        const QString shownSystemExit = systemExit.value_or(QStringLiteral("timeout"));
        co_await _diag(
            QStringLiteral("system_exit_ip=%1 expected=%2").arg(shownSystemExit, settings.ExpectedExitIp));
        if (systemExit != settings.ExpectedExitIp) {
            co_await _diag(QStringLiteral("failure_stage=POST_TUN_SYSTEM_IP_CHECK"));
            throw AppError::plain(systemExitMessage(shownSystemExit, settings.ExpectedExitIp));
        }

        co_await _diag(QStringLiteral("stage=POST_TUN_DNS_CHECK"));
        // Names are tested separately because their queries take the UDP redirect and the DNS
        // inbound, not the TCP path just checked.
        const bool dnsOk = co_await probeSystemDns();
        if (!current())
            co_return;
        co_await _diag(QStringLiteral("system_dns_ok=") + diagFlag(dnsOk));
        if (!dnsOk) {
            co_await _diag(QStringLiteral("failure_stage=POST_TUN_DNS_CHECK"));
            throw AppError::plain(kDnsMessage);
        }

        const QString pid = _process ? QString::number(_process->pid()) : QStringLiteral("null");
        co_await _diag(
            QStringLiteral("stage=CONNECTED mode=tun rules=nftables bypass=%1/32 xray_pid=%2 system_exit=%3")
                .arg(settings.VpnServerIp, pid, shownSystemExit));
        // The last check before success. No wait separates it from the two calls below, so another
        // coroutine cannot slip in between.
        if (!current())
            co_return;
        _emit(QStringLiteral("CONNECTED"));
        _startWatchTimer(g);
        co_return;
    } catch (...) {
        // Only stored here; the clean-up has to wait on other tasks.
        failure = std::current_exception();
    }

    // When overtaken, the newer generation handles the clean-up, and this attempt ends without an
    // error.
    if (!current())
        co_return;
    const QString text = failureText(failure);
    // The user's text loses the exception prefix, while the log line below keeps the full one.
    _lastError = withoutExceptionPrefix(text);
    co_await _diag(QStringLiteral("failure_stage=connect_catch err=") + text);
    if (!current())
        co_return;
    // The teardown comes before DISCONNECTED is sent, so the status does not announce the end
    // while the clean-up is still under way.
    co_await _teardown(QStringLiteral("connect_fail"), g);
    if (!current())
        co_return;
    _emit(QStringLiteral("DISCONNECTED"));
    throw AppError::plain(_lastError.value_or(QString()));
}

// Holds the machine lock from the check of the generation until the helper's result is handled, so
// a stop cannot run in the middle of applying the table.
QCoro::Task<bool> LinuxVpnEngine::_applyRulesFor(qint64 g) {
    QPointer<LinuxVpnEngine> self(this);
    // This copy keeps the mutex alive if the engine is destroyed while the coroutine waits for it.
    const std::shared_ptr<AsyncMutex> machine = _machineLock;
    const AsyncMutex::Guard oneAtATime = co_await machine->lock();
    // Waiting for the lock can take long enough for a stop or a newer attempt to begin, so the
    // generation is tested once the lock is held.
    if (!self || _generation != g)
        co_return false;
    // Tells a stop acting for an older generation that newer set-up exists, which makes it leave
    // the machine alone.
    _setupGeneration = g;
    // Set before the helper runs: a table half-applied when the helper is cut off is removed too.
    _rulesApplied = true;
    const QStringList arguments{QStringLiteral("apply"), _platform.settings.VpnServerIp};
    const ProcessResult applied = co_await _runHelper(arguments);
    if (!self)
        co_return false;
    co_await _diag(
        QStringLiteral("rules_apply exit=%1 err=%2").arg(applied.exitCode).arg(applied.stdErr.trimmed()));
    if (applied.exitCode == 0)
        co_return true;
    // pkexec: 126 when the user refused or was not allowed, 127 when no one could be asked.
    if (!_platform.runsAsRoot && (applied.exitCode == 126 || applied.exitCode == 127))
        throw AppError::plain(kPrivilegeMessage);
    // Other exit codes, and 126 or 127 when running as root, are reported with the helper's own
    // error output.
    throw AppError::plain(QStringLiteral("Не удалось применить сетевые правила VPN (nftables): %1")
                              .arg(applied.stdErr.trimmed()));
}
