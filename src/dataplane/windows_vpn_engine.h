#pragma once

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

class CoreLauncher;
class CoreProcess;
class QTimer;

// What the engine needs from the machine, given at construction so that tests can stand in.
struct EnginePlatform {
    CommandRunner* runner = nullptr;
    CoreLauncher* launcher = nullptr;
    // The per-user application-support directory of the application; empty when it is unknown.
    std::function<QString()> appSupportDirectory;
    // The product settings (server and exit addresses, host names, services).
    Settings settings = appSettings();
};

// Durations of the engine, with the product's values; tests shorten them.
struct EngineTimings {
    std::chrono::milliseconds portConnectLimit{400};
    std::chrono::milliseconds portRetryPause{250};
};

// The one object that drives the data plane on Windows: the proxy core, its configuration, routes,
// the system proxy, ownership of processes and probes. It reports every change of state to its
// owner as an AppVpnStatus, synchronously, through the callback given at construction.
class WindowsVpnEngine : public QObject {
    Q_OBJECT
public:
    using StatusCallback = std::function<void(const AppVpnStatus&)>;

    using Timings = EngineTimings;

    static constexpr quint16 kSocksPort = 10808;
    static constexpr quint16 kHttpPort = 10809;

    WindowsVpnEngine(StatusCallback onStatus, EnginePlatform platform, Timings timings = {});
    ~WindowsVpnEngine() override;

    const QString& mode() const { return _mode; }
    qint64 generation() const { return _generation; }
    const std::optional<QString>& lastError() const { return _lastError; }

    // Runs one external command under `limit`; never fails (see CommandRunner for the results).
    static QCoro::Task<ProcessResult> _runTimed(CommandRunner& runner, QString executable, QStringList arguments,
                                                std::chrono::milliseconds limit, bool runInShell = false);

    // --- services that every part of the data plane uses ---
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
    Timings _timings;
};
