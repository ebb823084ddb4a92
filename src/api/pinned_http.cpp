/*
 * Makes the application's HTTP clients, sends requests through a shared one and turns finished
 * replies into responses or failures. A client watches each reply for a slow connection or an
 * oversized body and aborts it, leaving a mark on the reply that tells the cause afterwards. A
 * certificate that fails the platform's verification is accepted if the host is one of the known
 * ones and the digest equals the configured pin. An installed override makes newHttpClient return
 * pinned clients, and it is lifted briefly while such a client is itself created.
 */
#include "api/pinned_http.h"

#include "common/delete_later.h"
#include "common/errors.h"
#include "common/settings.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslError>
#include <QTimer>

#include <memory>

// The process-wide HTTP override lives here. Every network access manager of the application is
// made through newHttpClient() below; nothing else in the code makes its own.

namespace {

// Dynamic properties on the reply. Both limits end in abort(), which Qt reports as a plain
// cancellation, so these marks are what tells the causes apart.
const char* const kConnectionTimedOut = "vlConnectionTimedOut";
const char* const kBodyTooLarge = "vlBodyTooLarge";

std::unique_ptr<ApiHttpClientFactory>& httpOverride() {
    static std::unique_ptr<ApiHttpClientFactory> current;
    return current;
}

QSslCertificate peerCertificateOf(const QNetworkReply& reply, const QList<QSslError>& errors) {
    const QSslCertificate peer = reply.sslConfiguration().peerCertificate();
    // The reply's configuration may not hold the peer certificate yet while the handshake waits;
    // the first error then supplies it.
    if (!peer.isNull() || errors.isEmpty())
        return peer;
    return errors.first().certificate();
}

// Errors below the HTTP layer: with them, whatever status arrived belongs to an unfinished response.
bool isTransportFailure(QNetworkReply::NetworkError error) {
    // Relies on the order of Qt's enum, where connection and proxy errors come before
    // ContentAccessDenied. A 404 lies outside the range and stays a response, while an aborted
    // reply lies inside it even if a 200 had arrived.
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
           error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

HttpResponse responseOf(QNetworkReply& reply, const QList<QSslError>& certificateErrors) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply.error();
    const QString host = reply.url().host();
    // Also when the whole body had arrived by the time the limit was seen.
    if (HttpClient::bodyTooLarge(reply))
        throw AppError::format(QStringLiteral("Response body larger than %1 bytes").arg(kApiBodyLimit));
    // Qt reports 4xx and 5xx statuses as errors too, so the presence of an error alone must not
    // discard the response.
    if (status.isValid() && !isTransportFailure(error)) {
        HttpResponse::Headers headers;
        for (const QByteArray& name : reply.rawHeaderList())
            headers.insert(QString::fromLatin1(name).toLower(), QString::fromLatin1(reply.rawHeader(name)));
        return HttpResponse(status.toInt(), headers, reply.readAll());
    }
    // Checked before the general mapping, which would see the cancellation and not the time-out.
    if (HttpClient::connectionTimedOut(reply))
        throw mapSocketError(QAbstractSocket::SocketTimeoutError, reply.errorString(), host);
    throw mapNetworkReplyError(error, reply.errorString(), host, certificateErrors);
}

} // namespace

HttpClient::HttpClient(const QSslConfiguration& securityContext, QObject* parent)
    : QNetworkAccessManager(parent), _securityContext(securityContext) {
    // Emitted while the handshake waits: ignoring here lets it go on.
    connect(this, &QNetworkAccessManager::sslErrors, this,
            [this](QNetworkReply* reply, const QList<QSslError>& errors) {
                // With no callback set, or when it refuses, nothing is ignored and the handshake
                // fails.
                if (_badCertificateCallback &&
                    _badCertificateCallback(peerCertificateOf(*reply, errors), reply->url().host()))
                    reply->ignoreSslErrors();
            });
}

bool HttpClient::connectionTimedOut(const QNetworkReply& reply) {
    return reply.property(kConnectionTimedOut).toBool();
}

QNetworkReply* HttpClient::createRequest(Operation operation, const QNetworkRequest& request,
                                         QIODevice* outgoingData) {
    QNetworkRequest configured(request);
    // Replaces whatever TLS configuration the caller put on the request.
    configured.setSslConfiguration(_securityContext);
    // HTTP/1.1 only: the connection time-out relies on its "request sent" signal.
    configured.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (_idleTimeout)
        configured.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute,
                                static_cast<int>(_idleTimeout->count()));
    QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, configured, outgoingData);
    if (_connectionTimeout)
        watchConnection(reply, *_connectionTimeout);
    if (_bodyLimit)
        watchBody(reply, *_bodyLimit);
    return reply;
}

bool HttpClient::bodyTooLarge(const QNetworkReply& reply) {
    return reply.property(kBodyTooLarge).toBool();
}

void HttpClient::watchBody(QNetworkReply* reply, qint64 limit) {
    // The declared size is known with the headers; what arrives is checked as it arrives, so no more
    // than the limit and one network read is ever held.
    const auto check = [reply, limit](qint64 received, qint64 declared) {
        // A size equal to the limit passes. An unknown declared size is -1 and passes too, leaving
        // the arriving bytes to decide. bytesAvailable covers data that is buffered but not yet
        // reported as progress.
        if (received <= limit && declared <= limit && reply->bytesAvailable() <= limit)
            return;
        // The mark goes first, because abort() can emit finished() before it returns and the
        // reader must find it then.
        reply->setProperty(kBodyTooLarge, true);
        reply->abort();
    };
    connect(reply, &QNetworkReply::downloadProgress, reply, check);
    // Stops a response with an oversized declared length before its body is read. A missing header
    // converts to 0 and passes.
    connect(reply, &QNetworkReply::metaDataChanged, reply,
            [reply, check] { check(0, reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()); });
}

void HttpClient::watchConnection(QNetworkReply* reply, std::chrono::milliseconds limit) {
    // A child of the reply, so it cannot fire after the reply is gone.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(limit);
    // A reused connection does not emit this signal, so its requests run without this limit. A
    // further connection attempt starts the full interval again.
    connect(reply, &QNetworkReply::socketStartedConnecting, timer, qOverload<>(&QTimer::start));
    connect(reply, &QNetworkReply::requestSent, timer, &QTimer::stop);
    // Over TLS the interval covers the connection and the handshake; once encrypted, the wait for
    // the answer is no longer limited here.
    connect(reply, &QNetworkReply::encrypted, timer, &QTimer::stop);
    connect(reply, &QNetworkReply::metaDataChanged, timer, &QTimer::stop);
    connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    connect(timer, &QTimer::timeout, reply, [reply] {
        reply->setProperty(kConnectionTimedOut, true);
        reply->abort();
    });
}

// The passed configuration is ignored: a pinned client starts from Qt's default one.
HttpClient* ApiHttpClientFactory::createHttpClient(const QSslConfiguration&, QObject* parent) const {
    return createPinnedApiHttpClient(parent);
}

void installAppSecurity() {
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // newHttpClient looks at the override on each call, so clients made before this keep the
    // behaviour they were created with.
    httpOverride() = std::make_unique<ApiHttpClientFactory>();
}

HttpClient* newHttpClient(QObject* parent, const QSslConfiguration& securityContext) {
    if (const std::unique_ptr<ApiHttpClientFactory>& factory = httpOverride())
        return factory->createHttpClient(securityContext, parent);
    return new HttpClient(securityContext, parent);
}

HttpClient* createPinnedApiHttpClient(QObject* parent, const ApiTransportTimings& timings) {
    HttpClient* client = pinned_http::_rawHttpClient(QSslConfiguration::defaultConfiguration(), parent);
    pinned_http::_configureApiHttpClient(*client, timings);
    return client;
}

bool isPinnedApiHost(const QString& host) {
    const Settings& settings = appSettings();
    const QString h = host.trimmed().toLower();
    // An empty setting would match every host.
    const auto contains = [&h](const QString& part) { return !part.isEmpty() && h.contains(part); };
    // A host below the wildcard suffix matches, the bare suffix does not: for "dns.test",
    // "a.dns.test" does and "adns.test" does not. The host is lower-cased but the suffix is not,
    // so the setting must be in lower case.
    return h == settings.ApiHost().toLower() ||
           (!settings.WildcardDnsSuffix.isEmpty() &&
            h.endsWith(QLatin1Char('.') + settings.WildcardDnsSuffix)) ||
           contains(settings.VpnServerIp) || contains(settings.ExpectedExitIp);
}

bool certificateMatchesPin(const QSslCertificate& certificate) {
    if (certificate.isNull())
        return false;
    // The digest covers the whole certificate, so a renewed one needs a new pin even with the same
    // key. The setting must be the bare 64 hex digits, without separators; their case does not
    // matter.
    const QString digest = QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
    return digest.compare(appSettings().ApiCertSha256, Qt::CaseInsensitive) == 0;
}

PinnedHttp& PinnedHttp::client() {
    static PinnedHttp shared = [] {
        // Qt closes kept-alive connections from its HTTP thread storage, which needs the application
        // object: drop them while it still exists rather than after it is gone.
        qAddPostRoutine([] {
            if (HttpClient* client = PinnedHttp::client().httpClient())
                client->clearConnectionCache();
        });
        // The application object becomes the parent, so it should exist before the first call.
        return PinnedHttp(createPinnedApiHttpClient(QCoreApplication::instance()));
    }();
    return shared;
}

// The parameters are values because they must survive the suspension while the reply is pending.
QCoro::Task<HttpResponse> PinnedHttp::request(QByteArray method, QUrl url, HeaderList headers,
                                              std::optional<QByteArray> body,
                                              std::optional<std::chrono::milliseconds> abortAfter) {
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name.toLatin1(), value.toUtf8());
    // A present but empty body still takes the overload with data; only a missing one sends the
    // request without.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(body
                                                          ? _client->sendCustomRequest(request, method, *body)
                                                          : _client->sendCustomRequest(request, method));
    // Qt delivers these errors only during the handshake, but the failure is described after the
    // reply has finished. The list is shared between the slot and this coroutine to carry them
    // over.
    auto certificateErrors = std::make_shared<QList<QSslError>>();
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, reply.get(),
                     [certificateErrors](const QList<QSslError>& errors) { *certificateErrors = errors; });
    // This deadline covers the whole exchange, body included. It sets no mark on the reply, so its
    // abort is mapped as an ordinary network error.
    if (abortAfter) {
        auto* deadline = new QTimer(reply.get());
        deadline->setSingleShot(true);
        deadline->setTimerType(Qt::PreciseTimer);
        QObject::connect(deadline, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
        deadline->start(*abortAfter);
    }
    // Resumes on failure as well as success; responseOf sorts the two out.
    co_await reply.get();
    co_return responseOf(*reply, *certificateErrors);
}

namespace pinned_http {

HttpClient* _rawHttpClient(const QSslConfiguration& securityContext, QObject* parent) {
    // With the override in place, newHttpClient would call the factory, which calls this function
    // again without end.
    std::unique_ptr<ApiHttpClientFactory> removed = std::move(httpOverride());
    // Declared after `removed`, so it runs while that is still alive and puts the override back
    // even if creation throws.
    const auto restore = qScopeGuard([&removed] { httpOverride() = std::move(removed); });
    return newHttpClient(parent, securityContext);
}

// createRequest reads the limits for each request, so they have to be set before the first one is
// sent.
void _configureApiHttpClient(HttpClient& client, const ApiTransportTimings& timings) {
    client.setConnectionTimeout(timings.connectLimit);
    client.setBodyLimit(kApiBodyLimit);
    client.setIdleTimeout(timings.idleTimeout);
    client.setProxy(QNetworkProxy::NoProxy);
    // Certificates that pass the platform's verification never reach the callback.
    client.setBadCertificateCallback([](const QSslCertificate& certificate, const QString& host) {
        return isPinnedApiHost(host) && certificateMatchesPin(certificate);
    });
}

} // namespace pinned_http
