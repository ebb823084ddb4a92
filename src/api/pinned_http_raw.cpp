#include "api/pinned_http.h"

#include "common/async.h"
#include "common/delete_later.h"
#include "common/errors.h"
#include "common/settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

constexpr quint16 kApiPort = 9443;

using SocketPtr = std::unique_ptr<QSslSocket, DeleteLater>;

// What the socket reported along the way.
struct SocketReports {
    std::optional<QAbstractSocket::SocketError> firstError;
    QString firstErrorText;
    int errorCount = 0;
    QList<QSslError> certificateErrors;
};

// Waits until `socket` emits one of `signals` or `limit` passes; true when a signal came first. The
// waiter resumes from the event loop, never inside the socket's own signal emission.
template <typename... Signals>
QCoro::Task<bool> nextSignal(QSslSocket* socket, std::optional<std::chrono::milliseconds> limit,
                             Signals... signals) {
    const async::Wakeup wakeup;
    const auto wake = [wakeup] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [wakeup] { wakeup.fire(); }, Qt::QueuedConnection);
    };
    QObject scope;
    (QObject::connect(socket, signals, &scope, wake), ...);
    QTimer timer;
    if (limit) {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &scope, wake);
        timer.start(*limit);
    }
    co_await wakeup.wait();
    co_return !limit || timer.isActive();
}

AppError failureOf(const QSslSocket& socket, const SocketReports& reports, const QString& host) {
    if (reports.firstError)
        return mapSocketError(*reports.firstError, reports.firstErrorText, host, reports.certificateErrors);
    if (socket.error() != QAbstractSocket::UnknownSocketError)
        return mapSocketError(socket.error(), socket.errorString(), host, reports.certificateErrors);
    return mapSocketError(QAbstractSocket::RemoteHostClosedError, socket.errorString(), host);
}

QHostAddress serverAddress(const QString& text) {
    const QHostAddress address(text);
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        throw AppError::invalidArgument(QStringLiteral("Invalid internet address %1").arg(text));
    return address;
}

// The TCP connection to the server; fails when it is refused or not open within `limit`.
QCoro::Task<> openConnection(QSslSocket* socket, QHostAddress address, std::chrono::milliseconds limit,
                             std::shared_ptr<const SocketReports> reports, QString host) {
    socket->setProxy(QNetworkProxy::NoProxy);
    socket->connectToHost(address, kApiPort);
    const QDeadlineTimer deadline(limit, Qt::PreciseTimer);
    const auto settled = [socket] {
        return socket->state() == QAbstractSocket::ConnectedState ||
               socket->state() == QAbstractSocket::UnconnectedState;
    };
    while (!settled() && !deadline.hasExpired()) {
        const auto remaining =
            std::chrono::ceil<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
        co_await nextSignal(socket, remaining, &QAbstractSocket::stateChanged);
    }
    if (socket->state() == QAbstractSocket::ConnectedState)
        co_return;
    if (socket->state() == QAbstractSocket::UnconnectedState)
        throw failureOf(*socket, *reports, host);
    socket->abort();
    throw mapSocketError(QAbstractSocket::SocketTimeoutError, QStringLiteral("Connection timed out"), host);
}

// TLS on the open connection with `serverName` as SNI and for the name check. A certificate that
// fails the platform's verification is accepted only when it matches the pin.
QCoro::Task<> startTls(QSslSocket* socket, QString serverName, std::shared_ptr<SocketReports> reports) {
    socket->setSslConfiguration(QSslConfiguration::defaultConfiguration());
    socket->setPeerVerifyName(serverName);
    QObject::connect(socket, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), socket,
                     [socket, reports](const QList<QSslError>& errors) {
                         if (certificateMatchesPin(socket->peerCertificate()))
                             socket->ignoreSslErrors();
                         else
                             reports->certificateErrors = errors;
                     });
    socket->startClientEncryption();
    while (!socket->isEncrypted() && socket->state() == QAbstractSocket::ConnectedState &&
           !reports->firstError)
        co_await nextSignal(socket, std::nullopt, &QSslSocket::encrypted, &QAbstractSocket::stateChanged,
                            &QAbstractSocket::errorOccurred);
    if (!socket->isEncrypted() || reports->firstError)
        throw failureOf(*socket, *reports, serverName);
}

// The most a response may bring: a body of the API's limit and a generous head.
constexpr qsizetype kRawResponseLimit = kApiBodyLimit + (qsizetype{64} << 10);

// Everything the server sends, until the declared Content-Length has arrived, the server closes,
// nothing arrives for `silenceLimit`, or reading fails; none of these is a failure. A response past
// the limit fails as malformed.
QCoro::Task<QByteArray> readResponse(QSslSocket* socket, std::chrono::milliseconds silenceLimit,
                                     std::shared_ptr<const SocketReports> reports) {
    const int errorsBefore = reports->errorCount;
    QByteArray received;
    for (;;) {
        received += socket->readAll();
        if (received.size() > kRawResponseLimit)
            throw AppError::format(QStringLiteral("Response body larger than %1 bytes").arg(kApiBodyLimit));
        if (pinned_http::_holdsDeclaredBody(received) || socket->state() != QAbstractSocket::ConnectedState ||
            reports->errorCount != errorsBefore)
            break;
        if (!co_await nextSignal(socket, silenceLimit, &QIODevice::readyRead, &QAbstractSocket::stateChanged,
                                 &QAbstractSocket::errorOccurred)) {
            received += socket->readAll();
            break;
        }
    }
    co_return received;
}

bool hasHeaderIgnoringCase(const HeaderList& headers, QLatin1String name) {
    return std::any_of(headers.cbegin(), headers.cend(), [name](const auto& header) {
        return header.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// The head as ASCII. A line break inside a header would let a value write headers of its own.
QByteArray asciiHead(const QString& head, const HeaderList& headers) {
    for (const auto& [name, value] : headers) {
        if (name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n')) ||
            value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')))
            throw AppError::invalidArgument(QStringLiteral("Header %1 contains a line break").arg(name));
    }
    if (std::any_of(head.cbegin(), head.cend(), [](QChar c) { return c.unicode() > 0x7f; }))
        throw AppError::invalidArgument(QStringLiteral("Request head contains a non-ASCII character"));
    return head.toLatin1();
}

} // namespace

QUrl normalizeApiUri(const QUrl& uri) {
    const Settings& settings = appSettings();
    const QString host = uri.host();
    const bool applies = host == settings.VpnServerIp || host.toLower() == settings.ApiHost().toLower() ||
                         (!settings.WildcardDnsSuffix.isEmpty() && host.contains(settings.WildcardDnsSuffix));
    if (!applies)
        return uri;
    QUrl normalized(uri);
    if (normalized.scheme() != QLatin1String("https"))
        normalized.setScheme(QStringLiteral("https"));
    const int port = normalized.port();
    if (port == -1 || port == 80 || port == 443)
        normalized.setPort(kApiPort);
    return normalized;
}

QCoro::Task<HttpResponse> apiRequestViaIp(QUrl uri, HeaderList headers, std::optional<QByteArray> body,
                                          ApiTransportTimings timings) {
    const Settings& settings = appSettings();
    const QString apiHost = settings.ApiHost();
    const QByteArray head = pinned_http::_requestHead(uri, headers, body);
    const QHostAddress address = serverAddress(settings.VpnServerIp);

    const SocketPtr socket(new QSslSocket);
    auto reports = std::make_shared<SocketReports>();
    QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, socket.get(),
                     [socket = socket.get(), reports](QAbstractSocket::SocketError error) {
                         if (!reports->firstError) {
                             reports->firstError = error;
                             reports->firstErrorText = socket->errorString();
                         }
                         ++reports->errorCount;
                     });

    co_await openConnection(socket.get(), address, timings.connectLimit, reports, settings.VpnServerIp);
    co_await startTls(socket.get(), apiHost, reports);

    socket->write(head);
    if (body && !body->isEmpty())
        socket->write(*body);
    socket->flush();
    const QByteArray received = co_await readResponse(socket.get(), timings.silenceLimit, reports);
    socket->close();
    co_return pinned_http::_parseHttpResponse(received);
}

namespace pinned_http {

QByteArray _requestHead(const QUrl& uri, const HeaderList& headers, const std::optional<QByteArray>& body) {
    // The request always goes to ApiHost:9443 over TLS: of the URL only the path and query count.
    const QString path = uri.path(QUrl::FullyEncoded);
    QString target;
    if (uri.hasQuery())
        target = path + QLatin1Char('?') + uri.query(QUrl::FullyEncoded);
    else
        target = path.isEmpty() ? QStringLiteral("/") : path;

    HeaderList lines{
        {QStringLiteral("Host"), appSettings().ApiHost()},
        {QStringLiteral("Connection"), QStringLiteral("close")},
        {QStringLiteral("Accept"), QStringLiteral("application/json")},
    };
    for (const auto& header : headers) {
        const auto present = std::find_if(lines.begin(), lines.end(),
                                          [&header](const auto& line) { return line.first == header.first; });
        if (present != lines.end())
            present->second = header.second;
        else
            lines.append(header);
    }
    if (body && !hasHeaderIgnoringCase(lines, QLatin1String("content-length")))
        lines.append({QStringLiteral("Content-Length"), QString::number(body->size())});

    QString head = QStringLiteral("POST ") + target + QStringLiteral(" HTTP/1.1\r\n");
    for (const auto& [name, value] : lines)
        head += name + QStringLiteral(": ") + value + QStringLiteral("\r\n");
    head += QStringLiteral("\r\n");
    return asciiHead(head, lines);
}

} // namespace pinned_http
