// One run of the core (configuration, start, ports, owner files), the teardown that every stop and
// rollback shares, the public disconnect, the watcher of a connected session and the
// reconciliation with a session an earlier run left behind.

#include "dataplane/linux/linux_vpn_engine.h"

#include "dataplane/diag_text.h"
#include "dataplane/error_log.h"
#include "dataplane/linux/helper_rules.h"

#include "common/errors.h"
#include "common/files.h"
#include "platform/core_launcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <csignal>

namespace {

constexpr int kPortAttempts = 20;
const char* const kStoppedByEngine = "vlEngineStop";

// A missing or unreadable file reads as empty text, which callers cannot tell from an empty file;
// their own parsing has to reject it.
QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A pid can be reused, so the pid together with its start time identifies one process.
std::optional<qint64> startTicksOf(qint64 pid) {
    return LinuxVpnEngine::startTicksOfStat(readText(QStringLiteral("/proc/%1/stat").arg(pid)));
}

// Ends a started core unless the engine accepted it, however the start ends (also when the engine
// is destroyed while the start waits).
struct StopUnlessAccepted {
    explicit StopUnlessAccepted(std::shared_ptr<CoreProcess> started) : process(std::move(started)) {}
    StopUnlessAccepted(const StopUnlessAccepted&) = delete;
    StopUnlessAccepted& operator=(const StopUnlessAccepted&) = delete;
    ~StopUnlessAccepted() {
        if (accepted)
            return;
        // The mark is set before the signal, so it is already there when the exit is reported.
        process->setProperty(kStoppedByEngine, true);
        process->terminate();
    }
    std::shared_ptr<CoreProcess> process;
    bool accepted = false;
};

} // namespace

// Gives true only once the core is recorded as this session's process. A failed port check or a
// newer generation gives false, and a folder or configuration that cannot be written throws. After
// a wait `self` is tested before any member is touched, as the engine may be gone by then.
QCoro::Task<bool> LinuxVpnEngine::_startCore(qint64 g, QString userId) {
    QPointer<LinuxVpnEngine> self(this);
    const QString dir = _dir();
    // The folder holds the configuration with the user's id and the proxy's credentials: its owner's.
    if (dir.isEmpty() || !QDir().mkpath(dir) ||
        !QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw AppError::plain(QStringLiteral("cannot create the session folder %1").arg(dir));
    // An old log would otherwise supply the failure tip read further down.
    QFile::remove(_file(QStringLiteral("error.log")));
    const QString configPath = _file(QStringLiteral("config.json"));
    QString problem;
    if (!writeWholeFile(configPath, json::dumpIndented(configFor(userId, dir, ProxyCredentials::random()), 2),
                        &problem))
        throw AppError::plain(QStringLiteral("cannot write %1: %2").arg(configPath, problem));

    const QStringList arguments{QStringLiteral("-config"), configPath};
    const std::shared_ptr<CoreProcess> process =
        co_await _platform.launcher->start(_platform.coreProgram, arguments, dir);
    // The guard exists before the first check, so even a start overtaken by a newer generation
    // ends its core on return.
    StopUnlessAccepted started{process};
    if (!self || _generation != g)
        co_return false;
    // Shared with the handler, because the connection outlives this coroutine's frame and may
    // still write the code later.
    auto exitedEarly = std::make_shared<std::optional<int>>();
    QObject::connect(process.get(), &CoreProcess::exited, this,
                     [exitedEarly](int code) { *exitedEarly = code; });

    const bool httpOpen = co_await _waitPort(kHttpPort, kPortAttempts);
    if (!self)
        co_return false;
    const bool socksOpen = co_await _portOpen(kSocksPort);
    if (!self)
        co_return false;
    co_await _diag(QStringLiteral("xray_pid=%1 exited_early=%2 10808=%3 10809=%4 tun=false")
                       .arg(process->pid())
                       .arg(diagFlag(exitedEarly->has_value()), diagFlag(socksOpen), diagFlag(httpOpen)));
    if (_generation != g)
        co_return false;
    // An open port alone proves nothing, since another program may hold it while our core has
    // already exited. The SOCKS result is only reported and does not fail the start.
    if (exitedEarly->has_value() || !httpOpen) {
        QString tip = error_log::newestLines(_file(QStringLiteral("error.log")));
        if (tip.isEmpty())
            tip = exitedEarly->has_value() ? QStringLiteral("xray exit %1").arg(**exitedEarly)
                                           : QStringLiteral("xray не поднял порт 10809");
        _lastError = tip;
        co_await _diag(QStringLiteral("failure_stage=xray_ports tip=") + tip);
        co_return false;
    }

    // The local copy keeps the mutex alive while this coroutine waits, even if the engine is
    // destroyed. It is declared before the guard, so the guard unlocks first.
    const std::shared_ptr<AsyncMutex> machine = _machineLock;
    const AsyncMutex::Guard oneAtATime = co_await machine->lock();
    if (!self || _generation != g)
        co_return false;
    // No wait follows from here on, so nothing on this thread can see a core that is accepted but
    // only half recorded.
    started.accepted = true;
    _process = process;
    _setupGeneration = g;
    _writeOwner(process->pid());
    _mode = QStringLiteral("proxy");
    _watchCore(g);
    co_return true;
}

// The pid goes into both files so that _ownedCorePid can cross-check them. An unknown start time
// is stored as -1, which matches no running process, so such a core is not recognised later.
void LinuxVpnEngine::_writeOwner(qint64 pid) {
    const Json owner{{"pid", pid},
                     {"exe", json::str(QFileInfo(_platform.coreProgram).canonicalFilePath())},
                     {"start_ticks", startTicksOf(pid).value_or(-1)},
                     {"server", json::str(_platform.settings.VpnServerIp)}};
    writeWholeFile(_file(QStringLiteral("xray.pid")), QByteArray::number(pid));
    writeWholeFile(_file(QStringLiteral("session_owner.json")), json::dumpIndented(owner, 2));
}

// Gives the recorded pid only if both files agree, the running program is our core and its start
// time matches. A caller may send a signal to this pid, so each doubt ends in nullopt.
std::optional<qint64> LinuxVpnEngine::_ownedCorePid() const {
    const QString dir = _dir();
    if (dir.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 pid = readText(_file(QStringLiteral("xray.pid"))).trimmed().toLongLong(&ok);
    // To kill(), 0 and negative numbers mean process groups, and pid 1 is init.
    if (!ok || pid <= 1)
        return std::nullopt;
    std::optional<Json> owner;
    try {
        owner = json::parse(readText(_file(QStringLiteral("session_owner.json"))).toUtf8());
    } catch (...) {
        return std::nullopt;
    }
    if (!owner->is_object() || json::integerTruncated(*owner, "pid") != pid)
        return std::nullopt;
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    const QString ours = QFileInfo(_platform.coreProgram).canonicalFilePath();
    // If the program file was replaced while the core runs, the kernel adds " (deleted)" to the
    // link and the comparison fails.
    if (exe.isEmpty() || exe != ours || json::textOrNone(*owner, "exe") != ours)
        return std::nullopt;
    // If pid 4321 was recorded with 90000 ticks and now shows 250000, it is a later process that
    // got the same number, and it is left alone.
    const std::optional<qint64> started = startTicksOf(pid);
    if (!started || json::integerTruncated(*owner, "start_ticks") != *started)
        return std::nullopt;
    return pid;
}

// Must run after the core was signalled: without these files _ownedCorePid no longer finds an
// adopted core.
void LinuxVpnEngine::_removeSessionFiles() {
    for (const char* name : {"config.json", "xray.pid", "session_owner.json", "error.log"})
        QFile::remove(_file(QString::fromLatin1(name)));
}

// `forGeneration` is the newest generation this teardown may end; `removeUnknownRules` also
// removes a table that this run did not apply itself.
QCoro::Task<> LinuxVpnEngine::_teardown(QString reason, qint64 forGeneration, bool removeUnknownRules) {
    QPointer<LinuxVpnEngine> self(this);
    const std::shared_ptr<AsyncMutex> machine = _machineLock;
    const AsyncMutex::Guard oneAtATime = co_await machine->lock();
    // While this call waited for the lock, a newer session may have been set up. With a stop at 8
    // and a session recorded at 9, that session stays untouched.
    if (!self || _setupGeneration > forGeneration)
        co_return;
    const bool removeRules = _rulesApplied || removeUnknownRules;
    std::optional<int> rulesExit;
    if (removeRules) {
        const QStringList arguments{QStringLiteral("remove")};
        const ProcessResult removed = co_await _runHelper(arguments);
        if (!self)
            co_return;
        rulesExit = removed.exitCode;
        // After a failed removal the flag stays set, so the next teardown tries again.
        if (removed.exitCode == 0)
            _rulesApplied = false;
    }
    // Cleared before the core is ended, so _watchCore's handler does not take this exit for a lost
    // session.
    _watchedGeneration.reset();
    std::optional<qint64> stopped;
    // A core started by this run is ended through its process object; an adopted one has none and
    // is found through the owner files.
    if (_process) {
        _process->setProperty(kStoppedByEngine, true);
        stopped = _process->pid();
        _process->terminate();
        _process.reset();
    } else if (const std::optional<qint64> adopted = _ownedCorePid()) {
        stopped = *adopted;
        ::kill(pid_t(*adopted), SIGTERM);
    }
    _removeSessionFiles();
    const QString rulesShown = rulesExit ? QString::number(*rulesExit) : QStringLiteral("not_needed");
    const QString stoppedShown = stopped ? QString::number(*stopped) : QStringLiteral("none");
    co_await _diag(
        QStringLiteral("stop reason=%1 rules_removed=%2 xray_pid=%3").arg(reason, rulesShown, stoppedShown));
}

QCoro::Task<> LinuxVpnEngine::disconnect() {
    QPointer<LinuxVpnEngine> self(this);
    // Raising the generation first makes starts and watch ticks still in flight give up. If
    // session 7 is stopped as 8 and a new connect moves on to 9, the DISCONNECTED below is not
    // sent.
    const qint64 stop = ++_generation;
    _cancelWatcher();
    co_await _teardown(QStringLiteral("user_disconnect"), stop);
    if (self && _generation == stop)
        _emit(QStringLiteral("DISCONNECTED"));
}

void LinuxVpnEngine::_watchCore(qint64 g) {
    _watchedGeneration = g;
    QObject::connect(_process.get(), &CoreProcess::exited, this, [this, g](int code) {
        // The first test filters exits caused by a teardown, the second those of a session already
        // replaced.
        if (_watchedGeneration != g || _generation != g)
            return;
        _watchedGeneration.reset();
        async::fireAndForget(_sessionLost(g, QStringLiteral("xray_exited code=%1").arg(code)));
    });
}

void LinuxVpnEngine::_startWatchTimer(qint64 g) {
    _cancelWatcher();
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    // A port check may outlast the period, so ticks that fall into a running check are skipped.
    // The flag is shared because the timer can be deleted before the check ends.
    auto busy = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, this, [this, g, busy] {
        if (*busy || _generation != g)
            return;
        *busy = true;
        // The engine and flag are passed as parameters, which are copied into the coroutine's
        // frame; captures would die with the temporary lambda at the first suspension.
        async::fireAndForget(
            [](LinuxVpnEngine* engine, qint64 g, std::shared_ptr<bool> busy) -> QCoro::Task<> {
                QPointer<LinuxVpnEngine> self(engine);
                co_await engine->_watchTick(g);
                if (self)
                    *busy = false;
            }(this, g, busy));
    });
    timer->start(_platform.timings.watchPeriod);
    _watchTimer = timer;
}

// An adopted core has no process object to report its exit, so a closed HTTP port is the sign of
// its end.
QCoro::Task<> LinuxVpnEngine::_watchTick(qint64 g) {
    QPointer<LinuxVpnEngine> self(this);
    const bool open = co_await _portOpen(kHttpPort);
    if (!self || open || _generation != g)
        co_return;
    co_await _sessionLost(g, QStringLiteral("ports_dead"));
}

QCoro::Task<> LinuxVpnEngine::_sessionLost(qint64 g, QString reason) {
    QPointer<LinuxVpnEngine> self(this);
    if (_generation != g)
        co_return;
    // The core's exit and the dead port can both report one loss. The first report moves the
    // generation from 7 to 8, and the second, still holding 7, returns above.
    const qint64 stop = ++_generation;
    _cancelWatcher();
    co_await _diag(QStringLiteral("session_lost reason=") + reason);
    if (!self)
        co_return;
    co_await _teardown(reason, stop);
    if (self && _generation == stop)
        _emit(QStringLiteral("DISCONNECTED"));
}

void LinuxVpnEngine::_cancelWatcher() {
    if (_watchTimer) {
        _watchTimer->stop();
        // Deleted later, not at once, because this can be reached from the timer's own timeout
        // handler.
        _watchTimer->deleteLater();
    }
    _watchTimer = nullptr;
}

// Gives true only if the earlier session was adopted. The generation is read but not raised, so a
// connect or disconnect made meanwhile wins.
QCoro::Task<bool> LinuxVpnEngine::reconcileExistingSession(QString reason) {
    QPointer<LinuxVpnEngine> self(this);
    const qint64 g = _generation;
    co_await _diag(QStringLiteral("stage=SESSION_RECONCILE reason=") + reason);
    if (_process || _dir().isEmpty())
        co_return false;
    const bool ownerFile = QFile::exists(_file(QStringLiteral("session_owner.json")));
    const std::optional<qint64> pid = _ownedCorePid();
    const std::optional<bool> rules = co_await _rulesPresent();
    if (!self)
        co_return false;
    // `rules` has three states, and an unknown one passes here; the exit addresses then decide.
    const bool complete = pid && rules != false;
    const QString pidShown = pid ? QString::number(*pid) : QString();
    const QString rulesShown = rules ? diagFlag(*rules) : QStringLiteral("unknown");
    co_await _diag(QStringLiteral("session_detect xray_pids=%1 rules=%2 complete=%3")
                       .arg(pidShown, rulesShown, diagFlag(complete)));
    // Without an owner file only a table known to be present is cleaned up; an unknown state is
    // left alone.
    if (!ownerFile && rules != true)
        co_return false;

    if (complete) {
        const std::optional<QString> proxyExit = co_await probeExitIp();
        if (!self)
            co_return false;
        const std::optional<QString> systemExit = co_await probeSystemExitIp();
        if (!self)
            co_return false;
        const QString expected = _platform.settings.ExpectedExitIp;
        co_await _diag(QStringLiteral("session_health proxy_exit=%1 system_exit=%2")
                           .arg(proxyExit.value_or(QStringLiteral("timeout")),
                                systemExit.value_or(QStringLiteral("timeout"))));
        // A timed-out probe is an empty optional and equals no address. The pid is checked again
        // because the core may have ended during the probes.
        if (proxyExit == expected && systemExit == expected && _generation == g && _ownedCorePid() == pid) {
            _setupGeneration = std::max(_setupGeneration, g);
            // Set as if this run had applied the rules, so a later teardown removes them.
            _rulesApplied = true;
            _mode = QStringLiteral("tun");
            co_await _diag(QStringLiteral("stage=SESSION_ADOPTED xray_pid=%1").arg(*pid));
            if (!self)
                co_return false;
            _emit(QStringLiteral("CONNECTED"));
            _startWatchTimer(g);
            co_return true;
        }
    }
    if (_generation != g)
        co_return false;
    // This run has not set _rulesApplied for leftovers, hence the explicit order to remove the
    // rules.
    co_await _teardown(QStringLiteral("reconcile_cleanup"), g, true);
    co_return false;
}
