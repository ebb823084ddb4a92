// What the proxy core does to the emulated machine: it runs as a real child process, appears in the
// process table under its own image path, and, started with a "tun" inbound, brings up its adapter
// and system routes; everything goes when it ends.

#include "support/windows_host_emulator.h"

#include "common/async.h"
#include "platform/core_launcher.h"
#include "platform/process_core_launcher.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <csignal>

namespace {

using Json = nlohmann::ordered_json;

// bringUp never goes below this index, so an adapter added for a core gets 60 or higher.
constexpr qint64 kFirstTunnelIfIndex = 60;
// Sets how often the launcher looks for cores missing from the process table, so a core removed by
// taskkill lives on for about 10 ms before it is killed.
constexpr std::chrono::milliseconds kModelWatchPeriod{10};

// The parts of a "tun" inbound the model needs. The address is the first "gateway" entry as
// written, and the routes are prefixes that tunnelUp later compares as plain text.
struct TunInbound {
    QString name;
    QString description;
    QString address;
    QStringList dns;
    QStringList routes;
};

struct CoreConfig {
    // The loopback ports of the socks and http inbounds.
    QList<quint16> ports;
    std::optional<TunInbound> tun;
};

// Anything but an array gives an empty list, and items that are not strings are skipped, so an
// oddly typed setting cannot throw here.
QStringList texts(const Json& array) {
    QStringList list;
    if (array.is_array())
        for (const Json& item : array)
            if (item.is_string())
                list << QString::fromStdString(item.get<std::string>());
    return list;
}

// The inbounds of the config file named by `run -c <config>`.
CoreConfig coreConfig(const QStringList& arguments) {
    CoreConfig core;
    // Other argument shapes, like an unreadable or malformed file, give an empty CoreConfig. The
    // core is still started then, but it adds just its process row, with no sockets or adapter.
    if (arguments.size() != 3 || arguments[0] != QLatin1String("run"))
        return core;
    QFile file(arguments[2]);
    if (!file.open(QIODevice::ReadOnly))
        return core;
    const QByteArray text = file.readAll();
    // With exceptions turned off, broken JSON comes back as a discarded value, which the is_object
    // test below turns away together with arrays and scalars.
    const Json config = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (!config.is_object())
        return core;
    for (const Json& inbound : config.value("inbounds", Json::array())) {
        const std::string protocol = inbound.value("protocol", std::string());
        // The integer test comes first because get<int>() throws on text or null; a missing port
        // reads as null and is skipped.
        if ((protocol == "socks" || protocol == "http") && inbound.value("port", Json()).is_number_integer())
            core.ports << static_cast<quint16>(inbound.at("port").get<int>());
        if (protocol != "tun")
            continue;
        const Json settings = inbound.value("settings", Json::object());
        TunInbound tun;
        tun.name = QString::fromStdString(settings.value("name", std::string()));
        tun.description = QString::fromStdString(settings.value("desc", std::string()));
        // value(0) gives an empty string when the list is empty, where indexing would assert.
        tun.address = texts(settings.value("gateway", Json::array())).value(0);
        tun.dns = texts(settings.value("dns", Json::array()));
        tun.routes = texts(settings.value("autoSystemRoutingTable", Json::array()));
        // There is room for one tun, so with several such inbounds the last one wins.
        core.tun = tun;
    }
    return core;
}

} // namespace

// Starts real cores and keeps the model in step with them both ways: a core that ends leaves the
// model, and a core that leaves the model (taskkill) is ended.
class EmulatedCoreLauncher final : public QObject, public CoreLauncher {
public:
    explicit EmulatedCoreLauncher(WindowsHostEmulator& host) : _host(host) {
        _watch.setInterval(kModelWatchPeriod);
        QObject::connect(&_watch, &QTimer::timeout, this, [this] { endCoresGoneFromModel(); });
    }

    ~EmulatedCoreLauncher() override {
        // The signal is cut before terminate() so that an exit reported during or after
        // destruction cannot call ended() on a dying launcher. The model is left as it is.
        for (const Running& core : std::as_const(_running)) {
            QObject::disconnect(core.process.get(), nullptr, this, nullptr);
            core.process->terminate();
        }
    }

    QCoro::Task<std::shared_ptr<CoreProcess>> start(QString program, QStringList arguments,
                                                    QString workingDirectory) override {
        // The launcher may be destroyed while the coroutine waits for the real start. After the
        // await, members may be touched only if this pointer is still set; otherwise the process
        // is handed back without being modelled.
        QPointer<EmulatedCoreLauncher> self(this);
        const CoreConfig config = coreConfig(arguments);
        std::shared_ptr<CoreProcess> process = co_await _real.start(program, arguments, workingDirectory);
        if (!self)
            co_return process;
        Running core{process, process->pid(), std::nullopt};
        _host.processes << WindowsHostEmulator::Process{core.pid, QFileInfo(program).completeBaseName(),
                                                        program};
        for (const quint16 port : config.ports)
            _host.sockets << WindowsHostEmulator::Socket{QStringLiteral("127.0.0.1:%1").arg(port),
                                                         QStringLiteral("0.0.0.0:0"),
                                                         QStringLiteral("LISTENING"), core.pid};
        // The adapter appears at once in both modes. Its routes come with it only when the delay
        // is zero; otherwise addRoutesLater adds them.
        if (config.tun)
            core.adapterIndex = bringUp(*config.tun, _host.tunRoutesDelay.count() == 0);
        // The entry must be in the list before exited is connected and before the next await,
        // because ended() and addRoutesLater both look the core up by pid and do nothing if it is
        // absent.
        _running << core;
        QObject::connect(process.get(), &CoreProcess::exited, this, [this, pid = core.pid] { ended(pid); });
        _watch.start();
        // With a delay, start() returns while the adapter has no routes yet, so the tunnel is not
        // up. Without one, it waits until the new exit is published, and the caller resumes with
        // both in step.
        if (config.tun && _host.tunRoutesDelay.count() > 0)
            async::fireAndForget(
                addRoutesLater(self, core.pid, *core.adapterIndex, config.tun->routes, _host.tunRoutesDelay));
        else if (config.tun)
            co_await _host.syncSystemExit();
        co_return process;
    }

private:
    // What ended() needs to undo a start. adapterIndex stays empty for a core without a tun
    // inbound, and then neither adapters nor routes are touched.
    struct Running {
        std::shared_ptr<CoreProcess> process;
        qint64 pid = 0;
        std::optional<qint64> adapterIndex;
    };

    // The routes of a core's adapter, once `delay` has passed, while the core still runs.
    static QCoro::Task<> addRoutesLater(QPointer<EmulatedCoreLauncher> self, qint64 pid, qint64 ifIndex,
                                        QStringList prefixes, std::chrono::milliseconds delay) {
        co_await async::sleep(delay);
        // Both the launcher and the core may have gone during the sleep. Adding routes for a core
        // that has ended would leave them behind, since ended() has already done its cleanup.
        if (!self || std::none_of(self->_running.begin(), self->_running.end(),
                                  [pid](const Running& core) { return core.pid == pid; }))
            co_return;
        for (const QString& prefix : prefixes)
            self->_host.routes << WindowsHostEmulator::Route{prefix, QStringLiteral("0.0.0.0"), ifIndex, 0,
                                                             0};
        co_await self->_host.syncSystemExit();
    }

    qint64 bringUp(const TunInbound& tun, bool withRoutes) {
        qint64 ifIndex = kFirstTunnelIfIndex;
        // Takes one more than the highest index in use, with 60 as the floor: adapters 5 and 12
        // give 60, while 12 and 60 give 61. Unique indexes matter because ended() removes adapters
        // and routes by index alone.
        for (const WindowsHostEmulator::Adapter& adapter : std::as_const(_host.adapters))
            ifIndex = std::max(ifIndex, adapter.ifIndex + 1);
        // Fields not set here, status among them, keep the defaults of Adapter; tunnelUp requires
        // that status to read "Up".
        WindowsHostEmulator::Adapter adapter;
        adapter.name = tun.name;
        adapter.description = tun.description;
        adapter.ifIndex = ifIndex;
        adapter.dnsServers = tun.dns;
        adapter.ipv4 = tun.address;
        _host.adapters << adapter;
        for (const QString& prefix : withRoutes ? tun.routes : QStringList())
            _host.routes << WindowsHostEmulator::Route{prefix, QStringLiteral("0.0.0.0"), ifIndex, 0, 0};
        return ifIndex;
    }

    void ended(qint64 pid) {
        const auto at = std::find_if(_running.begin(), _running.end(),
                                     [pid](const Running& core) { return core.pid == pid; });
        if (at == _running.end())
            return;
        // Copied because erase invalidates the iterator, while the adapter index is still needed
        // below.
        const Running core = *at;
        _running.erase(at);
        _host.processes.removeIf(
            [pid](const WindowsHostEmulator::Process& process) { return process.pid == pid; });
        _host.sockets.removeIf(
            [pid](const WindowsHostEmulator::Socket& socket) { return socket.pid == pid; });
        if (core.adapterIndex) {
            const qint64 ifIndex = *core.adapterIndex;
            _host.adapters.removeIf([ifIndex](const WindowsHostEmulator::Adapter& adapter) {
                return adapter.ifIndex == ifIndex;
            });
            _host.routes.removeIf(
                [ifIndex](const WindowsHostEmulator::Route& route) { return route.ifIndex == ifIndex; });
            // The exit is published after the routes are gone, so tunnelUp sees the final state.
            // This runs from a signal and cannot wait for the result.
            async::fireAndForget(_host.syncSystemExit());
        }
        if (_running.isEmpty())
            _watch.stop();
    }

    void endCoresGoneFromModel() {
        // Only kills; the entry is removed when the process reports its exit and ended() runs, so
        // the list is not changed during this loop.
        for (const Running& core : std::as_const(_running))
            if (!_host.hasProcess(core.pid))
                ::kill(static_cast<pid_t>(core.pid), SIGKILL);
    }

    WindowsHostEmulator& _host;
    ProcessCoreLauncher _real;
    QList<Running> _running;
    QTimer _watch;
};

// Here, where the core launcher is a complete type.
WindowsHostEmulator::WindowsHostEmulator() : _cores(std::make_unique<EmulatedCoreLauncher>(*this)) {
    registerNetworkScripts();
    registerProcessScripts();
    registerProxyScripts();
}

WindowsHostEmulator::~WindowsHostEmulator() = default;

CoreLauncher& WindowsHostEmulator::coreLauncher() {
    return *_cores;
}

bool WindowsHostEmulator::tunnelUp() const {
    for (const Adapter& adapter : adapters) {
        if (adapter.name != QLatin1String("VpnLindra") || adapter.status != QLatin1String("Up"))
            continue;
        const auto on = [this, &adapter](const QString& prefix) {
            return std::any_of(routes.begin(), routes.end(), [&](const Route& route) {
                return route.prefix == prefix && route.ifIndex == adapter.ifIndex;
            });
        };
        if (on(QStringLiteral("0.0.0.0/1")) && on(QStringLiteral("128.0.0.0/1")))
            return true;
    }
    return false;
}

// Picks the exit from the model as it stands at the call, so callers change routes and adapters
// first. With no publishSystemExit set it does nothing.
QCoro::Task<> WindowsHostEmulator::syncSystemExit() {
    if (publishSystemExit)
        co_await publishSystemExit(tunnelUp() ? exitWithTunnel : exitWithoutTunnel);
}
