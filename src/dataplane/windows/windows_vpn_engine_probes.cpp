// Reachability probes: the exit address through the local HTTP proxy and without any proxy, a
// direct TCP connection to a public resolver, and a name lookup through the system resolver. Each
// gives a plain value and never fails.

#include "dataplane/windows/windows_vpn_engine.h"

#include "api/pinned_http.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

const QString kDirectProbeAddress = QStringLiteral("1.1.1.1");
constexpr quint16 kDirectProbePort = 443;

// Closes the client's connections at once; the object itself goes once the event that woke the
// probe has been delivered.
struct CloseClient {
    void operator()(HttpClient* client) const {
        client->clearConnectionCache();
        client->deleteLater();
    }
};

// Resumes the waiting probe from the event loop rather than from inside the signal that reports
// the outcome, so that the probe may end the sender's life as it goes on.
void wakeLater(const async::Wakeup& wakeup) {
    QTimer::singleShot(0, [wakeup] { wakeup.fire(); });
}

// One GET of the echo service's root path through `proxy`. The client is made by the process-wide
// factory and closed however the request ends; `limit` bounds opening the connection and, once the
// request is sent, the wait for the whole response.
QCoro::Task<std::optional<QString>> fetchEchoAddress(QString echoService, QNetworkProxy proxy,
                                                     std::chrono::milliseconds limit) {
    const QString host = QUrl(echoService).host();
    if (host.isEmpty())
        co_return std::nullopt;
    std::unique_ptr<HttpClient, CloseClient> client(newHttpClient());
    client->setConnectionTimeout(limit);
    client->setProxy(proxy);
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPath(QStringLiteral("/"));
    QNetworkReply* reply = client->get(QNetworkRequest(url));

    async::Wakeup settled;
    QObject::connect(reply, &QNetworkReply::finished, [settled] { wakeLater(settled); });
    QTimer responseLimit;
    responseLimit.setSingleShot(true);
    responseLimit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&responseLimit, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::requestSent, &responseLimit,
                     [&responseLimit, limit] { responseLimit.start(limit); });
    co_await settled.wait();
    responseLimit.stop();

    if (reply->error() != QNetworkReply::NoError ||
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return std::nullopt;
    co_return WindowsVpnEngine::exitAddressFromBody(reply->readAll());
}

} // namespace

std::optional<QString> WindowsVpnEngine::exitAddressFromBody(const QByteArray& body) {
    QStringDecoder strict(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = QString(strict.decode(body)).trimmed();
    if (strict.hasError())
        return std::nullopt;
    static const QRegularExpression exitAddress(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"));
    if (!exitAddress.match(text).hasMatch())
        return std::nullopt;
    return text;
}

QCoro::Task<std::optional<QString>> WindowsVpnEngine::probeExitIp() {
    QPointer<WindowsVpnEngine> self(this);
    const QString echoService = _platform.settings.IpEchoService;
    const auto limit = _platform.timings.exitProbeLimit;
    const bool open = co_await _portOpen(kHttpPort);
    if (!self || !open)
        co_return std::nullopt;
    const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), kHttpPort);
    co_return co_await fetchEchoAddress(echoService, proxy, limit);
}

QCoro::Task<bool> WindowsVpnEngine::probeTunnelAlive() {
    QPointer<WindowsVpnEngine> self(this);
    const QString expected = _platform.settings.ExpectedExitIp;
    const std::optional<QString> exit = co_await probeExitIp();
    co_return self&& exit == expected;
}

QCoro::Task<std::optional<QString>> WindowsVpnEngine::probeSystemExitIp() {
    const QNetworkProxy direct(QNetworkProxy::NoProxy);
    co_return co_await fetchEchoAddress(_platform.settings.IpEchoService, direct,
                                        _platform.timings.systemExitProbeLimit);
}

QCoro::Task<bool> WindowsVpnEngine::_probeTcp443Direct() {
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    async::Wakeup settled;
    QObject::connect(&socket, &QAbstractSocket::stateChanged, [settled](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::ConnectedState || state == QAbstractSocket::UnconnectedState)
            wakeLater(settled);
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, [settled] { wakeLater(settled); });
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, [settled] { wakeLater(settled); });
    limit.start(_platform.timings.directTcpProbeLimit);
    socket.connectToHost(QHostAddress(kDirectProbeAddress), kDirectProbePort);
    co_await settled.wait();
    const bool open = socket.state() == QAbstractSocket::ConnectedState;
    socket.abort();
    co_return open;
}

QCoro::Task<bool> WindowsVpnEngine::probeSystemDns() {
    const QString host = _platform.settings.DnsProbeHost;
    if (host.isEmpty())
        co_return false;
    async::Wakeup settled;
    auto found = std::make_shared<bool>(false);
    QObject context;
    const int lookup = QHostInfo::lookupHost(host, &context, [settled, found](const QHostInfo& info) {
        if (info.error() == QHostInfo::NoError)
            for (const QHostAddress& address : info.addresses())
                if (address.protocol() == QAbstractSocket::IPv4Protocol)
                    *found = true;
        wakeLater(settled);
    });
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, [settled] { wakeLater(settled); });
    limit.start(_platform.timings.dnsProbeLimit);
    co_await settled.wait();
    QHostInfo::abortHostLookup(lookup);
    co_return *found;
}
