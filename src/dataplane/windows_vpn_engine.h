#pragma once

#include "common/async.h"
#include "common/json.h"
#include "common/settings.h"
#include "platform/command_runner.h"
#include "session/vpn_status.h"

#include <QCoroTask>
#include <QObject>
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
};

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
    // The product settings (server and exit addresses, host names, services).
    Settings settings = appSettings();
    EngineTimings timings;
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
class WindowsVpnEngine : public QObject {
    Q_OBJECT
public:
    using StatusCallback = std::function<void(const AppVpnStatus&)>;

    static constexpr quint16 kSocksPort = 10808;
    static constexpr quint16 kHttpPort = 10809;

    WindowsVpnEngine(StatusCallback onStatus, EnginePlatform platform);
    ~WindowsVpnEngine() override;

    const QString& mode() const { return _mode; }
    qint64 generation() const { return _generation; }
    const std::optional<QString>& lastError() const { return _lastError; }

    // Runs one external command under `limit`; never fails (see CommandRunner for the results).
    static QCoro::Task<ProcessResult> _runTimed(CommandRunner& runner, QString executable,
                                                QStringList arguments, std::chrono::milliseconds limit,
                                                bool runInShell = false);

    // --- services that every part of the data plane uses ---
    // The failure of an operation whose engine was destroyed while it waited: such an operation
    // reads nothing more of the engine and is never taken for a success. (Every member coroutine
    // holds a QPointer to its engine and looks at it after each co_await.)
    static AppError engineDestroyed();
    void _emit(const QString& state);
    QCoro::Task<> _diag(QString message);
    QCoro::Task<QString> _dir();
    QCoro::Task<QString> _xrayExe();
    QCoro::Task<QString> _pidFile();
    QCoro::Task<QString> _sessionOwnerFile();
    QCoro::Task<bool> _portOpen(quint16 port);
    QCoro::Task<bool> _waitPort(int attempts);

    // --- the proxy-core configuration ---
    // The whole configuration for one run of the core, from the link's user id and fingerprint.
    Json _configFromVless(const QString& link, bool tun, const std::optional<QString>& uplink) const;
    // Writes `config` as config.json (replaced whole) and the "XRAY_CFG_OUTBOUND" summary line on
    // the standard output; gives the file's path.
    QCoro::Task<QString> _writeXrayConfig(Json config, bool tun, std::optional<QString> uplink);
    // The summary line, read back from the built configuration.
    static QString outboundSummary(const Json& config, bool tun, const std::optional<QString>& uplink);

    // --- provisioning of the proxy core and the Wintun driver ---
    // Makes sure the working directory holds a new enough xray.exe and wintun.dll: what is there,
    // a local copy beside the program or under LOCALAPPDATA, or the verified release archive.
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
    // `text` as a PowerShell single-quoted literal (every quote doubled), for script texts.
    static QString powerShellQuoted(const QString& text);
    // Runs a PowerShell script ("powershell -NoProfile -Command <script>") under `limit`.
    static QCoro::Task<ProcessResult> _runPowerShell(const EnginePlatform& platform, QString script,
                                                     std::chrono::milliseconds limit);

    // --- ownership of proxy cores and their teardown ---
    // Records the core the engine accepted: `_xrayPid`, the pid file and the owner file.
    QCoro::Task<> _persistOwner(qint64 pid);
    QCoro::Task<> _writePid(qint64 pid);
    QCoro::Task<> _clearOwnerFiles();
    QCoro::Task<std::optional<QString>> _queryProcessImagePath(qint64 pid);
    QCoro::Task<QList<qint64>> _findOwnedXrayPidsByPath();
    QCoro::Task<bool> _pidIsOwnedXray(qint64 pid);
    QCoro::Task<bool> _ownerFileClaimsPid(qint64 pid);
    // The one rollback: stops every core proven ours and removes what a session left behind.
    QCoro::Task<> _stopOurXray(QString reason);
    // Clears the two local proxy ports of whatever listens on them.
    QCoro::Task<> _killOrphans();
    // The public teardown: restores the user's proxy, stops every own core (twice when anything is
    // left), and emits "DISCONNECTED". Fails only when the fallback proxy clearing fails.
    QCoro::Task<> disconnect();
    // The state of the own adapter and routes; the all-negative state on any failure.
    QCoro::Task<DataplaneState> _probeOwnedDataplane();
    static DataplaneState parseDataplaneState(const QString& output);
    // "/" to "\", trimmed, lower-cased.
    static QString _normPath(const QString& path);
    // Whether a path is the engine's own core or any "vpnlindra_xray\xray.exe".
    bool _isOwnPath(const QString& path) const;
    // The listening processes of a port in "netstat -ano" output.
    static QList<qint64> portHolders(const QString& netstatOutput, quint16 port);
    // The owner file's time stamp: UTC, ISO-8601 with milliseconds (and microseconds when not zero), "Z".
    static QString ownerTimestamp(std::chrono::system_clock::time_point now);

    // --- the system proxy: class-level, shared by every engine and by the application start ---
    // Removes a system proxy left pointing at the core's ports by an earlier run.
    static QCoro::Task<> clearStaleSystemProxy(EnginePlatform platform);
    static QCoro::Task<> _clearOurProxyIfPresent(EnginePlatform platform);
    // Removes our proxy whatever the current value, and restores a backed-up foreign proxy.
    QCoro::Task<> _setProxy();
    static bool _isOurProxyServer(const std::optional<QString>& server);
    static QCoro::Task<std::optional<QString>> _regQuery(const EnginePlatform& platform, QString valueName);
    static QCoro::Task<> _regSetDword(const EnginePlatform& platform, qint64 value);
    static QCoro::Task<> _regSetSz(const EnginePlatform& platform, QString value);
    static QCoro::Task<> _regDelete(const EnginePlatform& platform, QString valueName);
    static QCoro::Task<> _notifyProxyChanged(const EnginePlatform& platform, bool force = false);
    static QString _backupFile(const EnginePlatform& platform);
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
    QCoro::Task<> _stopOurXrayBody(QString reason);
    QString _ownedXrayPathNormalized() const;
};
