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
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CoreLauncher;
class CoreProcess;
class QTimer;

// Durations of the Linux engine, with the product's values; tests shorten them.
struct LinuxEngineTimings {
    std::chrono::milliseconds portConnectLimit{400};
    std::chrono::milliseconds portRetryPause{250};
    std::chrono::milliseconds versionLimit{5'000};
    // A helper run through pkexec waits for the user's answer to the system's password prompt.
    std::chrono::milliseconds helperLimit{60'000};
    // Reading the table's counters asks nobody (its polkit action needs no password).
    std::chrono::milliseconds countersLimit{5'000};
    std::chrono::milliseconds stopLimit{5'000};
    std::chrono::milliseconds exitProbeLimit{12'000};
    std::chrono::milliseconds systemExitProbeLimit{8'000};
    std::chrono::milliseconds dnsProbeLimit{8'000};
    std::chrono::milliseconds connectLimit{45'000};
    std::chrono::milliseconds tunSettlePause{3'000};
    std::chrono::milliseconds watchPeriod{5'000};
};

// What the Linux engine needs from the machine; tests stand in for the folders and programs.
struct LinuxEnginePlatform {
    CommandRunner* runner = nullptr;
    CoreLauncher* launcher = nullptr;
    // The per-user folder of the session's files (configuration, pid, owner, core log, diag.log).
    std::function<QString()> stateDirectory;
    // The proxy core, from the distribution's package.
    QString coreProgram = QStringLiteral("/usr/bin/v2ray");
    // The privileged helper, by its full path.
    QString helperProgram;
    // Whether the application itself runs as root: the helper is then started directly, otherwise
    // through pkexec.
    bool runsAsRoot = false;
    QString pkexecProgram = QStringLiteral("/usr/bin/pkexec");
    Settings settings = appSettings();
    LinuxEngineTimings timings;
};

// The data plane on Linux: Debian's v2ray as the local proxy and, once its exit is proven, the
// whole machine's IPv4 traffic sent through it by one nftables table of our own, applied and
// removed by the privileged helper. The core runs as the user, without capabilities.
class LinuxVpnEngine : public QObject, public VpnEngine {
    Q_OBJECT
public:
    static constexpr quint16 kSocksPort = 10808;
    static constexpr quint16 kHttpPort = 10809;
    // The oldest core with the VLESS protocol.
    static constexpr int kMinimumCoreVersion[3] = {4, 27, 0};

    LinuxVpnEngine(StatusCallback onStatus, LinuxEnginePlatform platform);
    ~LinuxVpnEngine() override;

    QCoro::Task<> connect(QString vlessLink) override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<bool> reconcileExistingSession(QString reason) override;
    QCoro::Task<bool> probeTunnelAlive() override;
    // The table's counts of the traffic from and to the server, through the helper; none unless the
    // tunnel is up.
    QCoro::Task<std::optional<TrafficCounters>> readTraffic() override;
    QString mode() const override { return _mode; }
    std::optional<QString> lastError() const override { return _lastError; }
    qint64 generation() const { return _generation; }

    // The whole configuration of the core for one session, from the link's user id.
    Json configFor(const QString& userId, const QString& stateDirectory,
                   const ProxyCredentials& credentials) const;
    // The version a "v2ray -version" output names when it is at least the minimum, none otherwise
    // (also when the output names no version).
    static std::optional<QString> newEnoughVersion(const QString& versionOutput);
    // The start time (clock ticks since boot) in a /proc/<pid>/stat text, none when malformed.
    static std::optional<qint64> startTicksOfStat(const QString& stat);

    // The exit address seen through the local HTTP proxy, or none; never fails.
    QCoro::Task<std::optional<QString>> probeExitIp();
    // The exit address seen with no proxy at all, or none; never fails.
    QCoro::Task<std::optional<QString>> probeSystemExitIp();
    // Whether the system's resolvers answer the resolver check's host with IPv4, asked afresh; never
    // fails.
    QCoro::Task<bool> probeSystemDns();

private:
    friend struct LinuxEngineTestAccess;

    QCoro::Task<> _connectBody(QString link, qint64 g);
    // The user's text of a connect that cannot begin on this machine, none when it can.
    QCoro::Task<std::optional<QString>> _checkMachine();
    // Starts the core for attempt `g` and accepts it when its ports open; false when it was not
    // accepted (its text is then in `_lastError`) or the attempt was superseded.
    QCoro::Task<bool> _startCore(qint64 g, QString userId);
    // Applies the table for attempt `g` while it is current; false when it is not; fails with the
    // user's text when the helper refuses or cannot run.
    QCoro::Task<bool> _applyRulesFor(qint64 g);
    // The one teardown: removes the table when this engine applied it (or `removeUnknownRules`),
    // stops the core proven ours, deletes the session's files. It acts for `forGeneration`: when
    // a newer generation has set something up by then, it leaves the machine alone.
    QCoro::Task<> _teardown(QString reason, qint64 forGeneration, bool removeUnknownRules = false);
    QCoro::Task<ProcessResult> _runHelper(QStringList arguments,
                                          std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // Whether our table is in place for the configured server, when that can be known without
    // asking the user (as root); none otherwise.
    QCoro::Task<std::optional<bool>> _rulesPresent();
    void _watchCore(qint64 g);
    void _startWatchTimer(qint64 g);
    QCoro::Task<> _watchTick(qint64 g);
    QCoro::Task<> _sessionLost(qint64 g, QString reason);
    void _cancelWatcher();

    void _emit(const QString& state);
    QCoro::Task<> _diag(QString message);
    QString _dir() const;
    QString _file(const QString& name) const;
    QCoro::Task<bool> _portOpen(quint16 port);
    QCoro::Task<bool> _waitPort(quint16 port, int attempts);
    // The pid of the core the owner file names when that process is still the same core (our
    // program, the start time recorded); none otherwise.
    std::optional<qint64> _ownedCorePid() const;
    void _writeOwner(qint64 pid);
    void _removeSessionFiles();

    StatusCallback _onStatus;
    LinuxEnginePlatform _platform;
    std::shared_ptr<CoreProcess> _process;
    QPointer<QTimer> _watchTimer;
    qint64 _generation = 0;
    QString _mode;
    std::optional<QString> _lastError;
    // The table is ours to remove: applied by this engine or found with an adopted session.
    bool _rulesApplied = false;
    // The generation of the session being watched; a watcher's report acts only while it is current.
    std::optional<qint64> _watchedGeneration;

    // As in the Windows engine: set-up steps and stop bodies run one at a time, and a stop acting
    // for an older generation than the newest set-up leaves the machine alone.
    std::shared_ptr<AsyncMutex> _machineLock = std::make_shared<AsyncMutex>();
    qint64 _setupGeneration = 0;
};
