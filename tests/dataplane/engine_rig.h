#pragma once

// A Windows machine for the engine's scenario tests: the host emulator with a physical uplink and
// elevation, the stand-in core installed as xray.exe, and the local backend as the IP-echo service
// on 127.0.0.1:443. Run inside scripts/netns-public-run with tests/dataplane/probe_hosts, where the
// echo host and the resolver-check hosts resolve through that hosts file and 1.1.1.1 is local.

#include "dataplane/windows/windows_vpn_engine.h"
#include "support/windows_host_emulator.h"

#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class MockBackendProcess;

namespace rig {

inline const QString kServerIp = QStringLiteral("198.51.100.7");
inline const QString kExpectedExit = QStringLiteral("203.0.113.20");
// What the echo sees from the uplink without the tunnel: the user's own public address.
inline const QString kUserPublicIp = QStringLiteral("192.0.2.55");
inline const QString kEchoHost = QStringLiteral("echo.lindra.test");
// Callers as the local backend sees them: the stand-in core's outbound, and direct requests.
inline const QString kProxyCaller = QStringLiteral("127.0.0.2");
inline const QString kDirectCaller = QStringLiteral("127.0.0.1");
inline const QString kLink = QStringLiteral(
    "vless://0b0c8c5e-3b8a-4a7e-9d2b-1f7a6e4c2d10@198.51.100.7:443?type=ws&security=tls&fp=chrome#Lindra");

// Once per test program, before anything reads the settings: the certificate, the settings
// override pointing at the local backend, the backend itself and the process-wide HTTP factory.
// Gives a description of what is missing, or an empty text.
QString prepareProcess();

// The local backend's echo answer for one caller; none: the caller's own address.
bool setEcho(const QString& caller, const std::optional<QString>& address);
// The same, for code that runs on the event loop.
QCoro::Task<> setEchoAsync(QString caller, std::optional<QString> address);
// Scripts the echo's delay (all callers) in milliseconds; 0 clears it.
bool setEchoDelay(int milliseconds);

// Short timings for the scenarios.
EngineTimings shortTimings();

class Machine {
public:
    Machine();
    ~Machine();

    bool ready() const { return _home.isValid(); }
    QString dir() const;
    WindowsHostEmulator& host() { return _host; }
    EnginePlatform platform(CommandRunner* runner = nullptr);
    // A new engine on this machine, its statuses recorded in `statuses`.
    std::unique_ptr<WindowsVpnEngine> engine(EngineTimings timings = shortTimings(),
                                             CommandRunner* runner = nullptr);

    // An elevated machine with the Ethernet uplink (ifIndex 12, gateway 192.168.1.1).
    void withUplink();
    // Puts the stand-in core and a Wintun driver into the working directory; false when it fails.
    bool installCore();
    // The diagnostic messages so far, without time and pid.
    QStringList diag() const;
    // The diagnostic messages after the first one equal to `from`.
    QStringList diagAfter(const QString& from) const;
    QStringList states() const;
    bool ownerFilesPresent() const;
    // The cores of the model (real stand-in processes).
    QList<qint64> corePids() const;

    QList<AppVpnStatus> statuses;
    // Windows' counters of each adapter by its name, as the adapter statistics call answers them
    // while the model has that adapter up; and every name the engine asked for, in order.
    QMap<QString, TrafficCounters> adapterTraffic;
    QStringList adapterTrafficAsked;

private:
    QTemporaryDir _home;
    WindowsHostEmulator _host;
};

} // namespace rig

namespace rig {

// Passes every command on to `inner`, holding back the ones `slow` picks by `delay` first.
class DelayingRunner final : public CommandRunner {
public:
    explicit DelayingRunner(CommandRunner& inner) : _inner(inner) {}
    std::function<bool(const CommandSpec&)> slow;
    std::chrono::milliseconds delay{0};
    QCoro::Task<ProcessResult> run(CommandSpec command) override;

private:
    CommandRunner& _inner;
};

// Passes every command on to `inner`, holding back the ones `held` picks until release().
class HoldingRunner final : public CommandRunner {
public:
    explicit HoldingRunner(CommandRunner& inner) : _inner(inner) {}
    std::function<bool(const CommandSpec&)> held;
    // Commands held back so far.
    int holding() const { return _holding; }
    // Lets the held commands run, from the event loop.
    void release();
    QCoro::Task<ProcessResult> run(CommandSpec command) override;

private:
    CommandRunner& _inner;
    async::Wakeup _released;
    int _holding = 0;
};

} // namespace rig
