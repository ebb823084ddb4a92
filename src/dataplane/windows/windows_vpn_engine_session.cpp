// One run of the proxy core (configuration, start, port wait, acceptance, exit check), the tail of
// its error log, and the watcher of a connected session.

#include "dataplane/windows/windows_vpn_engine.h"

#include "dataplane/diag_text.h"
#include "dataplane/error_log.h"

#include "common/async.h"
#include "common/errors.h"
#include "common/paths.h"
#include "platform/core_launcher.h"

#include <QFile>
#include <QTimer>

namespace {

constexpr int kProxyPortAttempts = 20;
constexpr int kTunPortAttempts = 40;
const char* const kEngineStopProperty = "vlEngineStop";

// The exit watcher of one started core.
struct CoreRun {
    bool exitedEarly = false;
};

} // namespace

void WindowsVpnEngine::_markEngineStop(CoreProcess& process) {
    process.setProperty(kEngineStopProperty, true);
}

bool WindowsVpnEngine::_isEngineStop(const CoreProcess& process) {
    return process.property(kEngineStopProperty).toBool();
}

QCoro::Task<bool> WindowsVpnEngine::_runXraySession(qint64 g, bool tun, std::optional<QString> uplink,
                                                    QString link, bool requireProxyExit) {
    QPointer<WindowsVpnEngine> self(this);
    const QString expected = _platform.settings.ExpectedExitIp;
    const Json config = _configFromVless(link, tun, uplink, ProxyCredentials::random());
    const QString configPath = co_await _writeXrayConfig(config, tun, uplink);
    if (!self)
        co_return false;
    const QString dir = co_await _dir();
    const QString core = co_await _xrayExe();
    if (!self || _generation != g)
        co_return false;

    // The core appends to its error log: emptied first, the log's tail is this run's alone.
    const QString errorLog = joinPath(dir, QStringLiteral("error.log"));
    if (_removeLink(errorLog))
        QFile(errorLog).resize(0);
    const QStringList arguments{QStringLiteral("run"), QStringLiteral("-c"), configPath};
    const std::shared_ptr<CoreProcess> process = co_await _platform.launcher->start(core, arguments, dir);
    if (!self) {
        process->terminate();
        co_return false;
    }
    auto run = std::make_shared<CoreRun>();
    CoreProcess* watched = process.get();
    QObject::connect(watched, &CoreProcess::exited, this, [this, run, watched, g](int code) {
        run->exitedEarly = true;
        if (!_isEngineStop(*watched) && _generation == g)
            _lastError = QStringLiteral("xray exit %1").arg(code);
    });

    const bool httpOpen = co_await _waitPort(tun ? kTunPortAttempts : kProxyPortAttempts);
    if (!self) {
        process->terminate();
        co_return false;
    }
    const bool socksOpen = co_await _portOpen(kSocksPort);
    if (!self) {
        process->terminate();
        co_return false;
    }
    co_await _diag(
        QStringLiteral("xray_pid=%1 exited_early=%2 10808=%3 10809=%4 tun=%5")
            .arg(process->pid())
            .arg(diagFlag(run->exitedEarly), diagFlag(socksOpen), diagFlag(httpOpen), diagFlag(tun)));
    if (!self) {
        process->terminate();
        co_return false;
    }
    if (_generation != g && (run->exitedEarly || !httpOpen)) {
        _markEngineStop(*process);
        process->terminate();
        co_return false;
    }
    if (run->exitedEarly || !httpOpen) {
        _markEngineStop(*process);
        process->terminate();
        QString tip = co_await _readXrayError();
        if (!self)
            co_return false;
        if (tip.isEmpty())
            tip = _lastError.value_or(QStringLiteral("xray не поднял порт 10809"));
        _lastError = tip;
        co_await _diag(QStringLiteral("failure_stage=xray_ports tip=") + tip);
        co_return false;
    }

    {
        const std::shared_ptr<AsyncMutex> machine = _machineLock;
        const AsyncMutex::Guard oneAtATime = co_await machine->lock();
        if (!self || _generation != g) {
            _markEngineStop(*process);
            process->terminate();
            co_return false;
        }
        _process = process;
        _setupGeneration = g;
        co_await _persistOwner(process->pid());
        if (!self)
            co_return false;
    }
    _mode = tun ? QStringLiteral("tun") : QStringLiteral("proxy");
    co_await _clearOurProxyIfPresent(_platform);
    if (!self)
        co_return false;
    if (tun) {
        co_await _diag(QStringLiteral("wintun_created=expected name=VpnLindra dns=1.1.1.1,8.8.8.8"));
        if (!self)
            co_return false;
    }
    if (!requireProxyExit)
        co_return true;

    const std::optional<QString> exit = co_await probeExitIp();
    if (!self)
        co_return false;
    const QString shownExit = exit.value_or(QStringLiteral("timeout"));
    co_await _diag(QStringLiteral("proxy_exit_ip=%1 expected=%2").arg(shownExit, expected));
    if (!self)
        co_return false;
    if (_generation != g) {
        co_await _stopOurXray(QStringLiteral("session_cancelled"), g);
        co_return false;
    }
    if (exit == expected)
        co_return true;
    _lastError = QStringLiteral("Нет ответа от US (exit=%1). Ожидался %2.").arg(shownExit, expected);
    co_await _stopOurXray(QStringLiteral("bad_exit_ip"), g);
    co_return false;
}

QCoro::Task<QString> WindowsVpnEngine::_readXrayError() {
    try {
        const QString dir = co_await _dir();
        co_return error_log::newestLines(joinPath(dir, QStringLiteral("error.log")));
    } catch (...) {
        co_return QString();
    }
}

void WindowsVpnEngine::_startConnectedWatcher(qint64 g) {
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    auto state = std::make_shared<WatchState>();
    QObject::connect(timer, &QTimer::timeout, this, [this, timer, g, state] {
        if (_generation != g) {
            timer->stop();
            return;
        }
        if (state->busy || state->done)
            return;
        state->busy = true;
        async::fireAndForget(_connectedWatchTick(g, state));
    });
    timer->start(_platform.timings.watchPeriod);
    _watchTimer = timer;
}

QCoro::Task<> WindowsVpnEngine::_connectedWatchTick(qint64 g, std::shared_ptr<WatchState> state) {
    QPointer<WindowsVpnEngine> self(this);
    const bool open = co_await _portOpen(kHttpPort);
    if (!self)
        co_return;
    state->busy = false;
    if (open || _generation != g)
        co_return;
    state->done = true;
    co_await _stopOurXray(QStringLiteral("ports_dead"), g);
    if (!self || _generation != g)
        co_return;
    co_await _restoreProxy();
    if (!self || _generation != g)
        co_return;
    _emit(QStringLiteral("DISCONNECTED"));
    _cancelWatcher();
}
