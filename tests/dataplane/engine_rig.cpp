/*
 * Builds the surroundings in which the engine's scenarios run: an emulated Windows host, a
 * temporary home directory and a real HTTPS backend on loopback that answers as the IP echo.
 * prepareProcess() has to succeed first, because the control requests go to the backend it starts
 * and the engine's platform takes the settings it overrides. A Machine then passes its host and
 * directory to an engine through EnginePlatform and records the reported statuses, while tests
 * read the outcome from those, the diagnostic log and the emulator's process list. The two runners
 * at the end wrap another runner to delay or hold chosen commands.
 */
#include "engine_rig.h"

#include "api/pinned_http.h"
#include "support/fake_xray/fake_xray_control.h"
#include "support/mock_backend_harness.h"
#include "support/test_support.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

using namespace std::chrono_literals;

namespace rig {

namespace {

const QString kControlUrl = QStringLiteral("https://127.0.0.1:443/__mock/ip-echo");
constexpr qint64 kCoreSize = 1'000'001;

// Members are destroyed in reverse order, so the backend goes before the directory holding its
// certificate and key.
struct Process {
    std::unique_ptr<QTemporaryDir> files;
    std::unique_ptr<MockBackendProcess> backend;
};

Process& process() {
    // Lives until the program ends, which keeps the backend and its files in place after
    // prepareProcess() returns.
    static Process shared;
    return shared;
}

QByteArray echoBody(const QString& caller, const std::optional<QString>& address) {
    QJsonObject body{{QStringLiteral("caller"), caller}};
    // With no address the key is left out altogether, and the echo goes back to answering the
    // caller's own address.
    if (address)
        body.insert(QStringLiteral("address"), *address);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QNetworkRequest controlRequest() {
    QNetworkRequest request{QUrl(kControlUrl)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return request;
}

QNetworkAccessManager& controlClient() {
    static QNetworkAccessManager* client = [] {
        // The application object owns the client, so it must exist before the first control
        // request.
        auto* made = new QNetworkAccessManager(QCoreApplication::instance());
        // Keeps control requests direct even when a proxy is set for the application; through one,
        // they could fail or arrive from another caller.
        made->setProxy(QNetworkProxy::NoProxy);
        // The backend's own certificate, on loopback.
        QObject::connect(made, &QNetworkAccessManager::sslErrors, made,
                         [](QNetworkReply* reply, const QList<QSslError>&) { reply->ignoreSslErrors(); });
        return made;
    }();
    return *client;
}

} // namespace

// The order matters: the certificate's SHA-256 goes into the settings, so the certificate is made
// first, and the HTTP factory is installed only once the backend is ready. The first step that
// fails ends the setup with its description.
QString prepareProcess() {
    Process& shared = process();
    shared.files = std::make_unique<QTemporaryDir>();
    const QString certificate = shared.files->filePath(QStringLiteral("backend.pem"));
    const QString key = shared.files->filePath(QStringLiteral("backend.key"));
    if (!testing::makeCertificate(certificate, key, kEchoHost))
        return QStringLiteral("openssl could not make the backend's certificate");
    const QJsonObject settings{
        {QStringLiteral("VpnServerIp"), kServerIp},
        {QStringLiteral("ExpectedExitIp"), kExpectedExit},
        {QStringLiteral("WildcardDnsSuffix"), QStringLiteral("lindra.test")},
        {QStringLiteral("ApiCertSha256"), testing::certificateSha256(certificate)},
        {QStringLiteral("IpEchoService"), QStringLiteral("https://") + kEchoHost},
        {QStringLiteral("DnsProbeHost"), QStringLiteral("dns.lindra.test")},
    };
    if (!testing::useSettingsOverride(shared.files->path(), settings))
        return QStringLiteral("the settings override could not be written");
    // Port 443 is the one in kControlUrl and also the default for the echo service's https
    // address, which names no port.
    const QStringList arguments{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                QStringLiteral("--port"),   QStringLiteral("443"),
                                QStringLiteral("--cert"),   certificate,
                                QStringLiteral("--key"),    key};
    shared.backend = std::make_unique<MockBackendProcess>(arguments);
    if (!shared.backend->ready())
        return QStringLiteral("the local backend did not start on 127.0.0.1:443 (run the test through "
                              "scripts/netns-public-run): ") +
               shared.backend->problem();
    installAppSecurity();
    return {};
}

bool setEcho(const QString& caller, const std::optional<QString>& address) {
    QNetworkReply* reply = controlClient().post(controlRequest(), echoBody(caller, address));
    // A local loop blocks the caller until the reply finishes while network events go on. Code
    // already running on the event loop uses setEchoAsync() instead, which suspends without
    // nesting a loop.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const bool ok = reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return ok;
}

// Arguments are taken by value because the coroutine can outlive the caller's variables. The
// reply's error isn't passed on, unlike in setEcho().
QCoro::Task<> setEchoAsync(QString caller, std::optional<QString> address) {
    QNetworkReply* reply = controlClient().post(controlRequest(), echoBody(caller, address));
    co_await qCoro(reply).waitForFinished();
    reply->deleteLater();
}

bool setEchoDelay(int milliseconds) {
    // Zero or less sends an empty object, which clears the delay; 250 sends {"delay_ms":250}.
    const QByteArray body = milliseconds > 0
                                ? QJsonDocument(QJsonObject{{QStringLiteral("delay_ms"), milliseconds}})
                                      .toJson(QJsonDocument::Compact)
                                : QByteArray("{}");
    QNetworkReply* reply = controlClient().post(controlRequest(), body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const bool ok = reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return ok;
}

EngineTimings shortTimings() {
    // Fields not set below keep their defaults. Pauses shrink to milliseconds, but limits stay at
    // a second or more, since a limit costs time only when the awaited event fails to come.
    EngineTimings timings;
    timings.portRetryPause = 100ms;
    timings.proxyNotifyThrottle = 0ms;
    timings.afterOrphansPause = 10ms;
    timings.stopLimit = 5s;
    timings.exitProbeLimit = 3s;
    timings.systemExitProbeLimit = 3s;
    timings.directTcpProbeLimit = 1s;
    timings.dnsProbeLimit = 3s;
    timings.connectLimit = 30s;
    timings.tunSettlePause = 50ms;
    timings.watchPeriod = 200ms;
    return timings;
}

Machine::Machine() {
    // The two exits differ, so the address the echo reports tells whether traffic went through the
    // tunnel.
    _host.exitWithoutTunnel = kUserPublicIp;
    _host.exitWithTunnel = kExpectedExit;
    // When the emulator's exit changes, the backend's answer for direct requests follows it.
    _host.publishSystemExit = [](std::optional<QString> address) {
        return setEchoAsync(kDirectCaller, std::move(address));
    };
}

Machine::~Machine() {
    // The host is destroyed after this body; with the callback cleared it can't start another
    // request on its way out.
    _host.publishSystemExit = nullptr;
}

QString Machine::dir() const {
    return _home.filePath(QStringLiteral("vpnlindra_xray"));
}

EnginePlatform Machine::platform(CommandRunner* runner) {
    EnginePlatform p;
    // Without a runner of the test's own, the emulator answers the commands itself.
    p.runner = runner ? runner : &_host;
    p.launcher = &_host.coreLauncher();
    // The path is copied into these lambdas, but the runner, launcher and traffic callback point
    // into this Machine, so it must outlive every engine built from the platform.
    p.appSupportDirectory = [home = _home.path()] { return home; };
    p.tempDirectory = [home = _home.path()] { return home; };
    p.applicationDirectory = [home = _home.path()] { return home; };
    // Every variable reads as unset, so the environment of the computer running the tests has no
    // influence.
    p.environment = [](const QString&) { return std::optional<QString>(); };
    p.settings = appSettings();
    p.windowsDataPlane = true;
    p.adapterTraffic = [this](const QString& alias) -> std::optional<TrafficCounters> {
        // Recorded before any check, so requests for missing or down adapters are listed too.
        adapterTrafficAsked << alias;
        const bool up = std::any_of(_host.adapters.cbegin(), _host.adapters.cend(), [&](const auto& adapter) {
            return adapter.name == alias && adapter.status == QLatin1String("Up");
        });
        // Counters need both an adapter that is up in the model and an entry in `adapterTraffic`;
        // with either missing, the answer is none.
        if (!up || !adapterTraffic.contains(alias))
            return std::nullopt;
        return adapterTraffic.value(alias);
    };
    return p;
}

std::unique_ptr<WindowsVpnEngine> Machine::engine(EngineTimings timings, CommandRunner* runner) {
    EnginePlatform p = platform(runner);
    p.timings = timings;
    // Engines made from the same Machine all append to one list, so after a second engine it still
    // holds the first one's statuses.
    return std::make_unique<WindowsVpnEngine>([this](const AppVpnStatus& status) { statuses.append(status); },
                                              p);
}

void Machine::withUplink() {
    _host.elevated = true;
    _host.adapters << WindowsHostEmulator::Adapter{QStringLiteral("Ethernet"),
                                                   QStringLiteral("Intel(R) Ethernet Connection"),
                                                   12,
                                                   {QStringLiteral("192.168.1.1")},
                                                   QStringLiteral("Up"),
                                                   QStringLiteral("192.168.1.20/24")};
    // Index 12 and the gateway must match the adapter above, or the default route would lead to no
    // known uplink. Both lists are appended to, so a second call would add a second uplink.
    _host.routes << WindowsHostEmulator::Route{QStringLiteral("0.0.0.0/0"), QStringLiteral("192.168.1.1"), 12,
                                               0, 25};
}

bool Machine::installCore() {
    if (!QDir().mkpath(dir()))
        return false;
    const QString core = testing::installFakeXray(dir());
    if (core.isEmpty())
        return false;
    QFile file(core);
    // Append mode keeps the content, and the maximum means the file only grows: 40,000 bytes
    // become 1,000,001, while 2,000,000 stay as they are.
    if (!file.open(QIODevice::Append) || !file.resize(std::max(file.size(), kCoreSize)))
        return false;
    QFile driver(QDir(dir()).filePath(QStringLiteral("wintun.dll")));
    // write() gives the number of bytes taken, and "wintun" has six.
    return driver.open(QIODevice::WriteOnly) && driver.write("wintun") == 6;
}

QStringList Machine::diag() const {
    QFile log(QDir(dir()).filePath(QStringLiteral("diag.log")));
    // No log file reads the same as an empty one.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    // Cuts the first word and the pid, so "T pid=42 started" becomes "started" and can be compared
    // exactly.
    static const QRegularExpression prefix(QStringLiteral("^\\S+ pid=\\d+ "));
    QStringList messages;
    for (const QString& line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        messages << QString(line).remove(prefix);
    return messages;
}

QStringList Machine::diagAfter(const QString& from) const {
    const QStringList all = diag();
    // The match is on the whole message and the first occurrence. From "a" in a, b, c the result
    // is b, c; an empty list can mean that `from` is last or that it's absent.
    const qsizetype at = all.indexOf(from);
    return at < 0 ? QStringList() : all.mid(at + 1);
}

QStringList Machine::states() const {
    QStringList list;
    for (const AppVpnStatus& status : statuses)
        list << status.state() + QLatin1Char('/') + status.mode();
    return list;
}

bool Machine::ownerFilesPresent() const {
    // Either file alone is enough, so false means that both are gone.
    const QDir working(dir());
    return working.exists(QStringLiteral("xray.pid")) || working.exists(QStringLiteral("session_owner.json"));
}

QList<qint64> Machine::corePids() const {
    QList<qint64> pids;
    for (const WindowsHostEmulator::Process& running : _host.processes)
        if (running.name == QLatin1String("xray"))
            pids << running.pid;
    return pids;
}

} // namespace rig

namespace rig {

QCoro::Task<ProcessResult> DelayingRunner::run(CommandSpec command) {
    // An unset `slow` lets everything through. The wait comes before the inner call, so the inner
    // runner doesn't see the command until the delay is over.
    if (slow && slow(command))
        co_await async::sleep(delay);
    co_return co_await _inner.run(std::move(command));
}

void HoldingRunner::release() {
    // Fires on a later turn of the event loop, so held commands don't resume inside release(). The
    // lambda has its own copy of the wakeup and doesn't reach through the runner.
    QTimer::singleShot(0, [released = _released] { released.fire(); });
}

QCoro::Task<ProcessResult> HoldingRunner::run(CommandSpec command) {
    if (held && held(command)) {
        // Counted before the wait, so a test can watch holding() to learn that the command has
        // arrived and then call release(). The count never goes down.
        ++_holding;
        co_await _released.wait();
    }
    co_return co_await _inner.run(std::move(command));
}

} // namespace rig
