#include "dataplane/reachability.h"

#include "api/pinned_http.h"
#include "common/async.h"
#include "common/delete_later.h"

#include <QCoreApplication>
#include <QDnsLookup>
#include <QHostInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace reachability {
namespace {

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

} // namespace

std::optional<QString> exitAddressFromBody(const QByteArray& body) {
    QStringDecoder strict(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = QString(strict.decode(body)).trimmed();
    if (strict.hasError())
        return std::nullopt;
    static const QRegularExpression exitAddress(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"));
    if (!exitAddress.match(text).hasMatch())
        return std::nullopt;
    return text;
}

// The client is made by the process-wide factory and closed however the request ends.
QCoro::Task<std::optional<QString>> fetchEchoAddress(QString echoService, QNetworkProxy proxy,
                                                     std::chrono::milliseconds limit) {
    const QString host = QUrl(echoService).host();
    if (host.isEmpty())
        co_return std::nullopt;
    std::unique_ptr<HttpClient, CloseClient> client(newHttpClient());
    client->setConnectionTimeout(limit);
    client->setBodyLimit(kSmallAnswerLimit);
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

    if (HttpClient::bodyTooLarge(*reply) || reply->error() != QNetworkReply::NoError ||
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return std::nullopt;
    co_return exitAddressFromBody(reply->readAll());
}

QCoro::Task<bool> localPortOpen(quint16 port, std::chrono::milliseconds limit) {
    // The check resumes inside the socket's own signals, and the socket is still in use once they
    // return, so it goes from the event loop rather than with this frame.
    const std::unique_ptr<QTcpSocket, DeleteLater> owned(new QTcpSocket);
    QTcpSocket& socket = *owned;
    socket.setProxy(QNetworkProxy::NoProxy);
    async::Wakeup settled;
    QObject::connect(&socket, &QAbstractSocket::stateChanged, [settled](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::ConnectedState || state == QAbstractSocket::UnconnectedState)
            settled.fire();
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, [settled] { settled.fire(); });
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [settled] { settled.fire(); });
    timer.start(limit);
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    co_await settled.wait();
    const bool open = socket.state() == QAbstractSocket::ConnectedState;
    socket.abort();
    co_return open;
}

QCoro::Task<bool> tcpConnects(QHostAddress address, quint16 port, std::chrono::milliseconds limit) {
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    async::Wakeup settled;
    QObject::connect(&socket, &QAbstractSocket::stateChanged, [settled](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::ConnectedState || state == QAbstractSocket::UnconnectedState)
            wakeLater(settled);
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, [settled] { wakeLater(settled); });
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [settled] { wakeLater(settled); });
    timer.start(limit);
    socket.connectToHost(address, port);
    co_await settled.wait();
    const bool open = socket.state() == QAbstractSocket::ConnectedState;
    socket.abort();
    co_return open;
}

QCoro::Task<bool> resolvesToIpv4(QString host, std::chrono::milliseconds limit) {
    if (host.isEmpty())
        co_return false;
    // A lookup of its own on a worker thread: the asynchronous lookup would answer from the process's
    // cache of names for a minute, so a resolver that broke since the last check would pass it.
    async::Wakeup settled;
    auto found = std::make_shared<bool>(false);
    QThreadPool::globalInstance()->start([host, settled, found] {
        const QHostInfo info = QHostInfo::fromName(host);
        bool ipv4 = false;
        if (info.error() == QHostInfo::NoError)
            for (const QHostAddress& address : info.addresses())
                ipv4 = ipv4 || address.protocol() == QAbstractSocket::IPv4Protocol;
        // The answer is taken on the application's thread; one that comes after the limit goes nowhere.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [settled, found, ipv4] {
                if (settled.fired())
                    return;
                *found = ipv4;
                settled.fire();
            },
            Qt::QueuedConnection);
    });
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [settled] { wakeLater(settled); });
    timer.start(limit);
    co_await settled.wait();
    co_return *found;
}

QCoro::Task<bool> resolverAnswersIpv4(QString host, std::chrono::milliseconds limit) {
    if (host.isEmpty())
        co_return false;
    QDnsLookup lookup(QDnsLookup::A, host);
    async::Wakeup settled;
    QObject::connect(&lookup, &QDnsLookup::finished, [settled] { wakeLater(settled); });
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [settled] { wakeLater(settled); });
    timer.start(limit);
    lookup.lookup();
    co_await settled.wait();
    const bool answered = lookup.isFinished() && lookup.error() == QDnsLookup::NoError &&
                          !lookup.hostAddressRecords().isEmpty();
    // A query still running is cut off; its late answer goes nowhere.
    lookup.abort();
    co_return answered;
}

} // namespace reachability
