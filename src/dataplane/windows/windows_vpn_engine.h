#pragma once

#include "common/async.h"
#include "common/json.h"
#include "common/settings.h"
#include "dataplane/proxy_credentials.h"
#include "platform/command_runner.h"
#include "session/vpn_engine.h"
#include "session/vpn_status.h"

#include <QCoroTask>
#include <QObject>
#include <QOperatingSystemVersion>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppError;
class CoreLauncher;
class CoreProcess;
class QTimer;

// Durations of the engine, with the product's values; tests shorten them.
struct EngineTimings {
    std::chrono::milliseconds portConnectLimit{400};
    std::chrono::milliseconds portRetryPause{250};
    std::chrono::milliseconds proxyNotifyThrottle{800};
    std::chrono::milliseconds proxyNotifyLimit{4000};
    std::chrono::milliseconds coreDownloadLimit{120'000};
    // The installed core's version query and each registry command: a program that hangs must not
    // hold a connect (or the proxy lock) for ever.
    std::chrono::milliseconds versionQueryLimit{10'000};
    std::chrono::milliseconds regLimit{5'000};
    // How often a download looks whether its connect attempt was abandoned.
    std::chrono::milliseconds abandonCheckPeriod{250};
    std::chrono::milliseconds uplinkScriptLimit{8'000};
    std::chrono::milliseconds bypassRemoveLimit{5'000};
    std::chrono::milliseconds bypassInstallLimit{6'000};
    std::chrono::milliseconds conflictCheckLimit{5'000};
    std::chrono::milliseconds adminCheckLimit{4'000};
    std::chrono::milliseconds routeCleanupLimit{6'000};
    std::chrono::milliseconds imagePathLimit{6'000};
    std::chrono::milliseconds ownedSearchLimit{8'000};
    std::chrono::milliseconds ownedKillLimit{4'000};
    std::chrono::milliseconds netstatLimit{4'000};
    std::chrono::milliseconds portHolderKillLimit{3'000};
    std::chrono::milliseconds stopLimit{12'000};
    std::chrono::milliseconds afterOrphansPause{250};
    std::chrono::milliseconds dataplaneProbeLimit{8'000};
    // Reachability probes.
    std::chrono::milliseconds exitProbeLimit{12'000};
    std::chrono::milliseconds systemExitProbeLimit{8'000};
    std::chrono::milliseconds directTcpProbeLimit{5'000};
    std::chrono::milliseconds dnsProbeLimit{8'000};
    // The connect sequence and the session watchers.
    std::chrono::milliseconds connectLimit{45'000};
    std::chrono::milliseconds tunSettlePause{3'000};
    std::chrono::milliseconds watchPeriod{5'000};
};

// The system's own program folder (%SystemRoot%\System32) as Windows reports it; where there is no
// Windows, the folder it has on a standard installation.
QString windowsSystemDirectory();

// Windows' own counters of the adapter named `alias`: received is what it delivered to the system
// (its in-octets), sent what the system gave it (its out-octets). None when there is no such adapter,
// and where there is no Windows.
std::optional<TrafficCounters> windowsAdapterTraffic(const QString& alias);

// What the engine needs from the machine, given at construction (and to the class-level
// operations) so that tests can stand in. Copies are cheap; the pointers outlive every engine.
struct EnginePlatform {
    CommandRunner* runner = nullptr;
    CoreLauncher* launcher = nullptr;
    // The per-user application-support directory of the application; empty when it is unknown.
    std::function<QString()> appSupportDirectory;
    // The system's temporary directory.
    std::function<QString()> tempDirectory;
    // The directory of the running program.
    std::function<QString()> applicationDirectory;
    // An environment variable of the process, none when it is not set.
    std::function<std::optional<QString>(const QString&)> environment;
    // The folder every system program is started from, by its full path: a program started by its
    // bare name would be looked for in the application's and the current folder first.
    std::function<QString()> systemDirectory = windowsSystemDirectory;
    // The statistics of an adapter by its name (see windowsAdapterTraffic).
    std::function<std::optional<TrafficCounters>(const QString&)> adapterTraffic = windowsAdapterTraffic;
    // The product settings (server and exit addresses, host names, services).
    Settings settings = appSettings();
    EngineTimings timings;
    // Whether this machine has the Windows data plane (PowerShell, Wintun, the route tools). The
    // real platform sets it from the build's system; tests that emulate Windows set it to true.
    bool windowsDataPlane = QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows;
};

// The adapter and gateway of the best real default route.
struct PhysicalUplink {
    QString alias;
    QString gateway;
    qint64 ifIndex = 0;
};

// The engine's own adapter, half-default routes and server bypass route as Windows shows them.
struct DataplaneState {
    bool bypass = false;
    bool routes = false;
    QString tunIp;
    bool tunUp = false;
};

// The earlier system proxy saved by an older run: "ProxyEnable" and "ProxyServer".
struct ProxyBackup {
    qint64 enable = 0;
    std::optional<QString> server;
};

// The one object that drives the data plane on Windows: the proxy core, its configuration, routes,
// the system proxy, ownership of processes and probes. It reports every change of state to its
// owner as an AppVpnStatus, synchronously, through the callback given at construction.
class WindowsVpnEngine : public QObject, public VpnEngine {
    Q_OBJECT
public:
    static constexpr quint16 kSocksPort = 10808;
    static constexpr quint16 kHttpPort = 10809;
    // The diagnostic log's size at most: a line that would pass it first moves the log to
    // diag.log.1 (replacing the one before), so the last few hundred kilobytes are kept.
    static constexpr qint64 kDiagLogLimit = qint64{256} * 1024;

    WindowsVpnEngine(StatusCallback onStatus, EnginePlatform platform);
    ~WindowsVpnEngine() override;

    QString mode() const override { return _mode; }
    qint64 generation() const { return _generation; }
    std::optional<QString> lastError() const override { return _lastError; }

    // --- the connect sequence ---
    // Proxy run with the exit check, then the full tunnel with the system checks, under the
    // connect limit; every failure rolls the machine back and fails with the user's text.
    QCoro::Task<> connect(QString vlessLink) override;
    QCoro::Task<> _connectBody(QString link, qint64 g);
    // Writes the configuration, starts one core and judges it (see the definition).
    QCoro::Task<bool> _runXraySession(qint64 g, bool tun, std::optional<QString> uplink, QString link,
                                      bool requireProxyExit = true);
    // The newest lines of the core's error.log, newest first, joined by " | "; "" when none.
    QCoro::Task<QString> _readXrayError();
    // The message of the first step that only the Windows data plane can take, on other machines.
    static QString noWindowsDataPlaneMessage();

    // --- session reconciliation ---
    QCoro::Task<bool> reconcileExistingSession(QString reason) override;

    // --- reachability probes (none of them fails) ---
    // The exit address seen through the local HTTP proxy, or none.
    QCoro::Task<std::optional<QString>> probeExitIp();
    QCoro::Task<bool> probeTunnelAlive() override;
    // The exit address seen with no proxy at all, or none.
    QCoro::Task<std::optional<QString>> probeSystemExitIp();
    QCoro::Task<bool> _probeTcp443Direct();
    QCoro::Task<bool> probeSystemDns();
    // The echo body's address when it is strict UTF-8 holding one dotted IPv4 text, else none.
    static std::optional<QString> exitAddressFromBody(const QByteArray& body);
    // The full tunnel's adapter counters; none unless the tunnel is up.
    QCoro::Task<std::optional<TrafficCounters>> readTraffic() override;

    // Runs one external command under `limit`; never fails (see CommandRunner for the results).
    static QCoro::Task<ProcessResult> _runTimed(CommandRunner& runner, QString executable,
                                                QStringList arguments, std::chrono::milliseconds limit);
    // The full path of the system program `name` ("reg.exe", "WindowsPowerShell\v1.0\powershell.exe").
    static QString _systemProgram(const EnginePlatform& platform, const QString& name);

    // --- services that every part of the data plane uses ---
    // The failure of an operation whose engine was destroyed while it waited: such an operation
    // reads nothing more of the engine and is never taken for a success. (Every member coroutine
    // holds a QPointer to its engine and looks at it after each co_await.)
    static AppError engineDestroyed();
    void _emit(const QString& state);
    // Removes a link (a symbolic link or a junction) found at `path`, so that an elevated write there
    // creates a file of its own rather than writing wherever the link points; true when none is left.
    static bool _removeLink(const QString& path);
    QCoro::Task<> _diag(QString message);
    QCoro::Task<QString> _dir();
    QCoro::Task<QString> _xrayExe();
    QCoro::Task<QString> _pidFile();
    QCoro::Task<QString> _sessionOwnerFile();
    QCoro::Task<bool> _portOpen(quint16 port);
    QCoro::Task<bool> _waitPort(int attempts);

    // --- the proxy-core configuration ---
    // The whole configuration for one run of the core, from the link's user id and fingerprint.
    Json _configFromVless(const QString& link, bool tun, const std::optional<QString>& uplink,
                          const ProxyCredentials& credentials) const;
    // Those of the configuration the core was last started with.
    QCoro::Task<std::optional<ProxyCredentials>> _runningProxyCredentials();
    // Writes `config` as config.json (replaced whole) and the "XRAY_CFG_OUTBOUND" summary line on
    // the standard output; gives the file's path.
    QCoro::Task<QString> _writeXrayConfig(Json config, bool tun, std::optional<QString> uplink);
    // The summary line, read back from the built configuration.
    static QString outboundSummary(const Json& config, bool tun, const std::optional<QString>& uplink);

    // --- provisioning of the proxy core and the Wintun driver ---
    // Makes sure the working directory holds a new enough xray.exe and wintun.dll: what is there,
    // a local copy beside the program or under LOCALAPPDATA, or the verified release archive. Once
    // the attempt that asked is abandoned (the generation advanced), it stops downloading at once,
    // unpacks nothing and fails.
    QCoro::Task<> ensureXray();
    // Whether the installed core exists, is large enough and reports at least the minimum version.
    QCoro::Task<bool> isNewEnough();
    // Whether a "version" output names a core of at least the minimum version.
    static bool versionIsNewEnough(const QString& versionOutput);

    // --- routes, uplink and host checks (PowerShell scripts; none of them fails) ---
    QCoro::Task<std::optional<PhysicalUplink>> _resolvePhysicalUplink();
    QCoro::Task<> _installServerBypassRoute(QString gateway, qint64 ifIndex);
    QCoro::Task<> _removeServerBypassRoute();
    static QCoro::Task<bool> hasConflictingTunnel(EnginePlatform platform);
    QCoro::Task<bool> _isAdmin();
    QCoro::Task<> _removeLegacyManualCaptureRoutes();
    QCoro::Task<> _cleanupTunResiduals();
    // The uplink file's line "{alias}|{gateway}|{ifIndex}", when it is well formed.
    static std::optional<PhysicalUplink> parseUplinkLine(const QString& line);
    // `text` as a PowerShell single-quoted literal, for script texts: every character that ends such a
    // literal (the apostrophe and the typographic quotes U+2018 to U+201B) doubled.
    static QString powerShellQuoted(const QString& text);
    // The command that runs a PowerShell script: the system's PowerShell by its full path, with no
    // profile, and with a module path of its own installation only, so that no module folder of the
    // user can shadow a command of the script.
    static CommandSpec powerShellCommand(const EnginePlatform& platform, const QString& script,
                                         std::chrono::milliseconds limit);
    // The same for a script given inline as its UTF-16LE text in Base64 ("-EncodedCommand"): a script
    // of several lines with quotes of every kind reaches PowerShell untouched by command-line quoting.
    static CommandSpec encodedPowerShellCommand(const EnginePlatform& platform, const QString& script,
                                                std::chrono::milliseconds limit);
    // The line that every script begins with: the module path of PowerShell's own installation.
    static QString powerShellModulePathLine();
    // Runs a PowerShell script (see powerShellCommand) under `limit`.
    static QCoro::Task<ProcessResult> _runPowerShell(const EnginePlatform& platform, QString script,
                                                     std::chrono::milliseconds limit);

    // --- ownership of proxy cores and their teardown ---
    // Records the core the engine accepted: `_xrayPid`, the pid file and the owner file.
    QCoro::Task<> _persistOwner(qint64 pid);
    QCoro::Task<> _writePid(qint64 pid);
    QCoro::Task<> _clearOwnerFiles();
    // TUN residue, legacy routes, the bypass route and the owner files, in this order; false when the
    // engine was destroyed on the way.
    QCoro::Task<bool> _removeSessionLeftovers();
    QCoro::Task<std::optional<QString>> _queryProcessImagePath(qint64 pid);
    QCoro::Task<QList<qint64>> _findOwnedXrayPidsByPath();
    QCoro::Task<bool> _pidIsOwnedXray(qint64 pid);
    QCoro::Task<bool> _ownerFileClaimsPid(qint64 pid);
    // The one rollback: stops every core proven ours and removes what a session left behind. It
    // acts for `forGeneration` (the current generation when none): when a newer generation has
    // set something up by the time the stop gets to run, it leaves the machine alone.
    QCoro::Task<> _stopOurXray(QString reason, std::optional<qint64> forGeneration = std::nullopt);
    // Clears the two local proxy ports of our own cores, for `forGeneration` (the current generation
    // when none): it ends at the first step at which a newer one has begun. A listener that is not
    // our core is never ended; the ids of such listeners are given back.
    QCoro::Task<QList<qint64>> _killOrphans(std::optional<qint64> forGeneration = std::nullopt);
    // The public teardown: restores the user's proxy, stops every own core (twice when anything is
    // left), and emits "DISCONNECTED". It acts for the generation it begins, and ends silently at the
    // first step at which a newer connect has begun. Fails only when the fallback proxy clearing fails.
    QCoro::Task<> disconnect() override;
    // The state of the own adapter and routes; the all-negative state on any failure.
    QCoro::Task<DataplaneState> _probeOwnedDataplane();
    static DataplaneState parseDataplaneState(const QString& output);
    // "/" to "\", trimmed, lower-cased.
    static QString _normPath(const QString& path);
    // Whether a path is exactly the engine's own core.
    bool _isOwnPath(const QString& path) const;
    // The listening processes of a port in "netstat -ano" output.
    static QList<qint64> portHolders(const QString& netstatOutput, quint16 port);
    // The owner file's time stamp: UTC, ISO-8601 with milliseconds (and microseconds when not zero), "Z".
    static QString ownerTimestamp(std::chrono::system_clock::time_point now);

    // --- the system proxy: class-level, shared by every engine and by the application start ---
    // Removes a system proxy left pointing at the core's ports by an earlier run. A machine without
    // the Windows data plane has no system proxy of ours, and is left alone.
    static QCoro::Task<> clearStaleSystemProxy(EnginePlatform platform);
    static QCoro::Task<> _clearOurProxyIfPresent(EnginePlatform platform);
    // Removes our proxy (and our addresses from the bypass list), leaves a proxy of the user's own as
    // it is, and restores a backed-up foreign proxy.
    QCoro::Task<> _setProxy();
    static bool _isOurProxyServer(const std::optional<QString>& server);
    static QCoro::Task<std::optional<QString>> _regQuery(const EnginePlatform& platform, QString valueName);
    static QCoro::Task<> _regSetDword(const EnginePlatform& platform, qint64 value);
    static QCoro::Task<> _regSetSz(const EnginePlatform& platform, QString valueName, QString value);
    static QCoro::Task<> _regDelete(const EnginePlatform& platform, QString valueName);
    static QCoro::Task<> _notifyProxyChanged(const EnginePlatform& platform, bool force = false);
    // The backup's path in the application's folder; none when that folder is unknown or cannot be made.
    static std::optional<QString> _backupFile(const EnginePlatform& platform);
    static ProxyBackup _readProxyBackup(const EnginePlatform& platform);
    static void _clearProxyBackup(const EnginePlatform& platform);
    // Exactly the lines of the WinInet notification script.
    static QString proxyNotifyScript();

    // The diagnostic line for `message` at `now`: "{local ISO time} pid={pid} {message}".
    static QString diagLine(std::chrono::system_clock::time_point now, qint64 pid, const QString& message);

private:
    // Tests set the fields that later steps of a session would set.
    friend struct EngineTestAccess;

    // Fields in their established order.
    StatusCallback _onStatus;
    std::shared_ptr<CoreProcess> _process;
    std::optional<qint64> _xrayPid;
    QPointer<QTimer> _watchTimer;
    qint64 _generation = 0;
    QString _mode;
    std::optional<QString> _dirCache;
    std::optional<QString> _lastError;

    EnginePlatform _platform;

    // Process-wide: every read-modify-write of the proxy values runs under this lock.
    static AsyncMutex _proxyLock;
    static std::optional<std::chrono::steady_clock::time_point> _lastProxyNotifyAt;

    using ProxyAction = QCoro::Task<> (*)(EnginePlatform);
    static QCoro::Task<> _withProxyLock(EnginePlatform platform, ProxyAction action);
    static QCoro::Task<> _wipeOurProxyCompletely(const EnginePlatform& platform);
    static QCoro::Task<> _clearOurProxyBody(EnginePlatform platform);
    static QCoro::Task<> _setProxyBody(EnginePlatform platform);
    static QCoro::Task<> _restoreBackup(const EnginePlatform& platform, bool forceNotify);
    static QCoro::Task<> _notifyProxyChangedBody(const EnginePlatform& platform);
    QCoro::Task<> _stopOurXrayBody(QString reason, qint64 forGeneration);

    // How a newer attempt is kept apart from older work that is still running: steps that set
    // something up on the machine (the bypass route, accepting a core, adoption) and every stop
    // body run one at a time under `_machineLock`, first come first served. A setting-up step
    // runs only while its attempt's generation is current and records it in `_setupGeneration`; a
    // stop body acting for an older generation than that leaves the machine alone. So an older
    // stop still running holds back a newer attempt's set-up until it is done, and one that comes
    // later never removes what the newer attempt set up. The connect limit advances `_generation`
    // as well, so an abandoned body meets a newer generation at its next step and ends silently.
    std::shared_ptr<AsyncMutex> _machineLock = std::make_shared<AsyncMutex>();
    qint64 _setupGeneration = 0;

    // One session watcher's ticks.
    struct WatchState {
        // A tick is still running: the next one does nothing.
        bool busy = false;
        // A tick found the session gone and tears it down: later ticks do nothing.
        bool done = false;
    };
    void _cancelWatcher();
    void _startConnectedWatcher(qint64 g);
    void _startAdoptionWatcher(qint64 pid, qint64 g);
    QCoro::Task<> _connectedWatchTick(qint64 g, std::shared_ptr<WatchState> state);
    QCoro::Task<> _adoptionWatchTick(qint64 pid, qint64 g, std::shared_ptr<WatchState> state);
    // Installs the bypass route for attempt `g` while it is current; false when it is not.
    QCoro::Task<bool> _installBypassFor(qint64 g, QString gateway, qint64 ifIndex);
    // `_setProxy`, falling back to `_clearOurProxyIfPresent`.
    QCoro::Task<> _restoreProxy();
    // Marks a core the engine is about to end itself, so that its exit is not reported as a failure.
    static void _markEngineStop(CoreProcess& process);
    static bool _isEngineStop(const CoreProcess& process);
    QString _ownedXrayPathNormalized() const;
    // A process id below this is never ours and never a candidate of a stop.
    static constexpr qint64 kLowestCandidate = 5;
    // The id in the pid file; none when the file is missing or holds no number.
    static std::optional<qint64> _pidInFile(const QString& path);
    // The owner file as a JSON object; none when it is missing or not an object.
    static std::optional<Json> _readOwnerFile(const QString& path);
};
