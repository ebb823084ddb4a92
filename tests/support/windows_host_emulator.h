#pragma once

// A stand-in for the Windows machine behind the command-runner seam. It holds an in-memory model of
// the machine (registry values, adapters, routes, processes and their sockets, elevation), answers
// the commands the data plane runs from that model, records every command, and lets a test script
// any command's result.
//
// It cannot be fooled by a broken command:
// - Programs are started by their full path in C:\Windows\System32, never by bare name nor through
//   the command shell, and no script is run from a file. Every PowerShell script
//   ("<System32>\WindowsPowerShell\v1.0\powershell.exe -NoProfile -Command <script>", or the same
//   with "-EncodedCommand <UTF-16LE text in Base64>") must begin with the module-path line and be,
//   after it, a *known script*
//   by its exact text, after the values the engine fills in (addresses, pids, paths). A script that
//   differs in any other character fails the running test (QTest::qFail) with the closest known
//   script and the first differing line and column, and answers like PowerShell does for a broken
//   script (exit code 1, an error on the standard error).
// - reg, netstat and taskkill are modelled tools: they read their options as the real tools do
//   (`reg add` overwrites only with /f and takes only numbers as REG_DWORD data; netstat lists
//   listening sockets only with -a, prints pids only with -o and resolves names without -n;
//   taskkill ends a process that does not end politely only with /F, its child processes only with
//   /T, and refuses unknown options).
// - Any other program fails the test, except a program given by the path of an existing file with
//   the single argument "version" (the proxy core's version query), which runs for real.
//
// Registering a known script (the engine's scripts are registered in the constructor; a new part
// of the engine registers its own scripts the same way, in the emulator file of its concern):
//
//     knowScript(QStringLiteral("install bypass route"),
//                QStringLiteral("New-NetRoute -DestinationPrefix '<<VpnServerIp>>/32' -NextHop "
//                               "'<<gateway:ipv4>>' -InterfaceIndex <<ifIndex:int>> ..."),
//                [](WindowsHostEmulator& host, const Slots& values) -> ProcessResult { ... });
//
// The template is the script's exact text in which every value the engine fills in is a slot:
//   <<name:int>>     a decimal integer, optionally negative               (pids, interface indexes)
//   <<name:ipv4>>    a dotted IPv4 address                                (gateways)
//   <<name:quoted>>  the content of a PowerShell single-quoted literal, which ends at an apostrophe
//                    or one of the quotes U+2018 to U+201B unless it is doubled; the quotes around it
//                    are part of the template; the answer receives it with doubled quotes undone
//   <<VpnServerIp>>  the emulator's `vpnServerIp` (a constant, not a slot: it must be that address)
// The answer reads the slot values by name, acts on the model and gives the script's result. The
// match is literal character by character outside the slots; a slot takes only its kind's
// characters, and a slot written twice must carry the same value twice. Nothing is recognised by
// a prefix, a fragment or a pattern.
//
// In a test: answer(name, Scripted{...}) gives a fixed or delayed result for the known script (or
// tool) of that name; commandsKnownAs(name) and Recorded::slotValues show what was sent. A test that
// means to send an unknown script says so with QEXPECT_FAIL("", ..., Continue) before it.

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
    // The system's program folder; every tool and PowerShell must be started from it by full path.
    static const QString kSystemDirectory;
    // The line every PowerShell script must begin with: the module path of PowerShell's own
    // installation, so that no module folder of the user is searched.
    static const QString kModulePathLine;
    // The full path of a system program ("reg.exe").
    static QString systemProgram(const QString& name);
    // The full path of the system's PowerShell.
    static QString powerShellProgram();
    // The script a PowerShell command runs, without its module-path line; "" for other commands.
    static QString scriptOf(const CommandSpec& command);
    // The text of an -EncodedCommand argument (UTF-16LE in Base64); none when it is not one.
    static std::optional<QString> decodedCommand(const QString& base64);

    WindowsHostEmulator();
    ~WindowsHostEmulator() override;
    WindowsHostEmulator(const WindowsHostEmulator&) = delete;
    WindowsHostEmulator& operator=(const WindowsHostEmulator&) = delete;

    // ---- the model ----

    struct RegistryValue {
        QString name{};
        QString type{}; // "REG_SZ" or "REG_DWORD"
        QString data{}; // REG_DWORD data as a decimal number
    };

    struct Adapter {
        QString name{};
        QString description{};
        qint64 ifIndex = 0;
        QStringList dnsServers{};
        QString status = QStringLiteral("Up");
        QString ipv4{}; // "10.10.0.1/24", empty when it has none
    };

    struct Route {
        QString prefix{};
        QString nextHop{};
        qint64 ifIndex = 0;
        int routeMetric = 0;
        int interfaceMetric = 0;
    };

    struct Process {
        qint64 pid = 0;
        QString name{};      // the image name without ".exe", e.g. "xray"
        QString imagePath{}; // empty when the path cannot be read (no access)
        qint64 parentPid = 0;
        // Whether the process ends when asked without /F (a window that takes WM_CLOSE). Console
        // programs such as the proxy core do not.
        bool endsPolitely = false;
    };

    struct Socket {
        QString local{};  // "127.0.0.1:10809"
        QString remote{}; // "0.0.0.0:0"
        QString state{};  // "LISTENING", "ESTABLISHED", ...
        qint64 pid = 0;
    };

    // The setting VpnServerIp of the engine under test; scripts must carry exactly this address.
    QString vpnServerIp = QStringLiteral("198.51.100.7");
    // The computer's name, shown by netstat when it resolves addresses (without -n).
    QString computerName = QStringLiteral("DESKTOP-EMU");

    // Running processes and their TCP sockets (netstat, taskkill and the image-path scripts).
    QList<Process> processes;
    QList<Socket> sockets;
    bool hasProcess(qint64 pid) const;
    // Called after the model ended a process (taskkill), with its pid.
    std::function<void(qint64)> onProcessEnded;

    // The network as the route and adapter scripts see it, and whether the process is elevated.
    QList<Adapter> adapters;
    QList<Route> routes;
    // The routes of the persistent store, which Windows puts back into `routes` at every start.
    QList<Route> persistentRoutes;
    bool elevated = false;
    // The routes with this destination prefix.
    QList<Route> routesTo(const QString& prefix) const;
    QString aliasOf(qint64 ifIndex) const;

    // The per-user Internet Settings key, by lower-case value name (reg.exe ignores letter case).
    QMap<QString, RegistryValue> internetSettings;
    void setValue(const QString& name, const QString& type, const QString& data);
    std::optional<QString> value(const QString& name) const;

    // What the WinInet notification script gives: its exit code, and how often it ran.
    int wininetNotifyExitCode = 0;
    int wininetNotifications = 0;

    // ---- what was run ----

    struct Recorded {
        CommandSpec command;
        // For a PowerShell run: the whole text it ran, module-path line included (decoded from an
        // -EncodedCommand).
        QString scriptText;
        // The known script's name, or the tool's name ("reg", "netstat", "taskkill", "version");
        // empty for a command the emulator refused.
        QString knownAs;
        // The slot values of a known script.
        QMap<QString, QString> slotValues;
    };
    QList<Recorded> commands;
    // Every refusal so far (each also failed the running test).
    QStringList problems;

    // The commands run so far, each as "program arg1 arg2 ...".
    QStringList commandLines() const;
    // The commands known as `name`, in order.
    QList<Recorded> commandsKnownAs(const QString& name) const;
    // Runs of the WinInet notification script.
    int notificationRuns() const;

    // ---- known scripts ----

    using Slots = QMap<QString, QString>;
    using ScriptAnswer = std::function<ProcessResult(WindowsHostEmulator&, const Slots&)>;
    void knowScript(const QString& name, const QString& textTemplate, ScriptAnswer answer);

    // Whether `script` is the known script `name` exactly (slot values filled in into `values`).
    bool isKnownAs(const QString& name, const QString& script, Slots* values = nullptr) const;
    // Why `script` is not known: the closest known script and the first difference.
    QString mismatchReport(const QString& script) const;

    // ---- scripted results ----

    // What a scripted command gives back. With `modelAnswers` the model answers (and acts) once
    // the delay has passed; otherwise the fixed result below. A delay at or past the command's
    // limit makes the run give the time-out result once the limit passes; a model answer is still
    // applied to the model when its delay has passed, as the real command would go on.
    struct Scripted {
        int exitCode = 0;
        QString stdOut;
        QString stdErr;
        std::chrono::milliseconds delay{0};
        bool cannotStart = false;
        bool modelAnswers = false;
    };

    // A scripted result for every run of the known script or tool `name`. The command must still
    // be exactly right: a refused command is refused whatever is scripted.
    void answer(const QString& name, Scripted result);
    // The first scripted result whose predicate accepts a (valid) command answers it.
    void script(std::function<bool(const CommandSpec&)> matches, Scripted result);
    // Every reg command waits this long first, so that concurrent callers could interleave.
    std::chrono::milliseconds regDelay{0};

    QCoro::Task<ProcessResult> run(CommandSpec command) override;

    // --- what the proxy core does to the machine (windows_host_emulator_tunnel.cpp) ---
    // Starts cores as real child processes and models them: each appears in `processes` under the
    // path it was started from while it runs, and taskkill or the model's removal ends it. A core
    // whose config holds a "tun" inbound brings up that adapter (status Up, the config's first
    // gateway as its address, its DNS servers) with the config's system routes on it, until it ends.
    CoreLauncher& coreLauncher();
    // The modelled adapter is up with both half-default routes on it.
    bool tunnelUp() const;
    // How long after a core's adapter comes up its routes follow (at once when zero).
    std::chrono::milliseconds tunRoutesDelay{0};
    // The system's exit address (what an echo service sees without a proxy) without and with the
    // tunnel; none: the echo's own answer. Published through `publishSystemExit` whenever the
    // tunnel comes or goes, and by syncSystemExit().
    std::optional<QString> exitWithoutTunnel;
    std::optional<QString> exitWithTunnel;
    std::function<QCoro::Task<>(std::optional<QString>)> publishSystemExit;
    QCoro::Task<> syncSystemExit();

    // The content of a PowerShell single-quoted literal: a doubled quote (the apostrophe or one of
    // U+2018 to U+201B) stands for one.
    static QString powerShellUnquoted(QString content);

private:
    struct KnownScript {
        QString name;
        QString textTemplate; // <<VpnServerIp>> already substituted when matched
        ScriptAnswer answer;
    };
    struct Validated {
        QString knownAs;
        Slots values;
        int script = -1; // index in _known; -1 for a tool or the version query
    };

    // Which known script or tool `command` is; none (and the test failed) when it is refused.
    std::optional<Validated> validate(const CommandSpec& command, QString* scriptText);
    std::optional<Validated> validateScript(const QString& script, const QString& how);
    QCoro::Task<ProcessResult> answerFromModel(CommandSpec command, Validated validated);
    void refuse(const QString& report);

    void registerNetworkScripts();
    void registerProcessScripts();
    void registerProxyScripts();

    ProcessResult reg(const QStringList& arguments);
    ProcessResult netstat(const QStringList& arguments) const;
    ProcessResult taskkill(const QStringList& arguments);
    void endProcess(qint64 pid);

    QList<KnownScript> _known;
    QMap<QString, Scripted> _answers;
    QList<QPair<std::function<bool(const CommandSpec&)>, Scripted>> _scripts;
    ProcessCommandRunner _real;
    std::unique_ptr<EmulatedCoreLauncher> _cores;
    // Late model answers (after a time-out) act only while the emulator lives.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
