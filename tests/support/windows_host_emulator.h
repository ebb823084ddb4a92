#pragma once

// A stand-in for the Windows machine behind the command-runner seam: it answers the commands the
// data plane runs (reg, the proxy notification script, ...) from an in-memory model, records every
// command, and lets a test script any command's result.

#include "platform/command_runner.h"
#include "platform/process_command_runner.h"

#include <QList>
#include <QMap>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CoreLauncher;
class EmulatedCoreLauncher;

class WindowsHostEmulator final : public CommandRunner {
public:
    static const QString kInternetSettingsKey;

    // What a scripted command gives back. A delay at or past the command's limit makes the run
    // give the time-out result once the limit passes.
    struct Scripted {
        int exitCode = 0;
        QString stdOut;
        QString stdErr;
        std::chrono::milliseconds delay{0};
        bool cannotStart = false;
    };

    struct Recorded {
        CommandSpec command;
        // For a "-File" script run: the script's text at the time of the run.
        QString scriptText;
    };

    struct RegistryValue {
        QString name;
        QString type; // "REG_SZ" or "REG_DWORD"
        QString data; // REG_DWORD data as a decimal number
    };

    struct Adapter {
        QString name;
        QString description;
        qint64 ifIndex = 0;
        QStringList dnsServers;
        QString status = QStringLiteral("Up");
        QString ipv4; // "10.10.0.1/24", empty when it has none
    };

    struct Route {
        QString prefix;
        QString nextHop;
        qint64 ifIndex = 0;
        int routeMetric = 0;
        int interfaceMetric = 0;
    };

    struct Process {
        qint64 pid = 0;
        QString name;      // the image name without ".exe", e.g. "xray"
        QString imagePath; // empty when the path cannot be read (no access)
    };

    struct Socket {
        QString local;  // "127.0.0.1:10809"
        QString remote; // "0.0.0.0:0"
        QString state;  // "LISTENING", "ESTABLISHED", ...
        qint64 pid = 0;
    };

    // Running processes and their TCP sockets (netstat, taskkill and the image-path scripts).
    QList<Process> processes;
    QList<Socket> sockets;
    bool hasProcess(qint64 pid) const;

    // The network as the route and adapter scripts see it, and whether the process is elevated.
    QList<Adapter> adapters;
    QList<Route> routes;
    bool elevated = false;

    // The routes with this destination prefix.
    QList<Route> routesTo(const QString& prefix) const;

    // The per-user Internet Settings key, by lower-case value name (reg.exe ignores letter case).
    QMap<QString, RegistryValue> internetSettings;
    QList<Recorded> commands;

    void setValue(const QString& name, const QString& type, const QString& data);
    std::optional<QString> value(const QString& name) const;

    // The first script whose predicate accepts a command answers it instead of the model.
    void script(std::function<bool(const CommandSpec&)> matches, Scripted result);
    void scriptProgram(const QString& program, Scripted result);
    // Every reg command waits this long first, so that concurrent callers could interleave.
    std::chrono::milliseconds regDelay{0};

    // Programs given by a path that exists (the proxy core's "version" query) run for real.
    // "powershell -NoProfile -Command Expand-Archive -Force -LiteralPath '<zip>' -DestinationPath
    // '<dir>'" really unpacks the archive (with unzip), so unpacking is tested on real files.

    // Runs of the WinInet notification script.
    int notificationRuns() const;
    // The commands run so far, each as "program arg1 arg2 ...".
    QStringList commandLines() const;

    QCoro::Task<ProcessResult> run(CommandSpec command) override;

    WindowsHostEmulator();
    ~WindowsHostEmulator() override;

    // --- what the proxy core does to the machine (windows_host_emulator_tunnel.cpp) ---
    // Starts cores as real child processes and models them: each appears in `processes` under the
    // path it was started from while it runs, and taskkill or the model's removal ends it. A core
    // whose config holds a "tun" inbound brings up that adapter (status Up, the config's first
    // gateway as its address, its DNS servers) with the config's system routes on it, until it ends.
    CoreLauncher& coreLauncher();
    // The modelled adapter is up with both half-default routes on it.
    bool tunnelUp() const;
    // The system's exit address (what an echo service sees without a proxy) without and with the
    // tunnel; none: the echo's own answer. Published through `publishSystemExit` whenever the
    // tunnel comes or goes, and by syncSystemExit().
    std::optional<QString> exitWithoutTunnel;
    std::optional<QString> exitWithTunnel;
    std::function<QCoro::Task<>(std::optional<QString>)> publishSystemExit;
    QCoro::Task<> syncSystemExit();

    // The content of a PowerShell single-quoted literal: a doubled quote stands for one.
    static QString powerShellUnquoted(QString content);

private:
    ProcessResult reg(const QStringList& arguments);
    ProcessResult powershell(const CommandSpec& command, QString* scriptText);
    QCoro::Task<ProcessResult> expandArchive(QString script);
    // Answers the route, adapter and elevation scripts from the model; none for other scripts.
    std::optional<ProcessResult> networkScript(const QString& script);
    std::optional<ProcessResult> processScript(const QString& script) const;
    ProcessResult netstat() const;
    ProcessResult taskkill(const QStringList& arguments);
    QString aliasOf(qint64 ifIndex) const;

    QList<QPair<std::function<bool(const CommandSpec&)>, Scripted>> _scripts;
    ProcessCommandRunner _real;
    std::unique_ptr<EmulatedCoreLauncher> _cores;
};
