#pragma once

// The road to the backend API: the process-wide HTTP client configuration with its certificate pin,
// the shared API client, and the fallback requester that speaks HTTP/1.1 by hand over TLS to the
// server's address when the normal request fails.

#include "api/http_response.h"

#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QSslCertificate;

// Request headers in the order they are to be sent.
using HeaderList = QList<std::pair<QString, QString>>;

// The largest bodies the system reads, each as large as its purpose needs: an answer of the backend
// API, and an answer of the IP-echo or the country service. A larger body is not read to its end;
// it fails as malformed.
inline constexpr qint64 kApiBodyLimit = qint64{1} << 20;
inline constexpr qint64 kSmallAnswerLimit = qint64{64} << 10;

// Time limits of the transport, with the product's values; tests shorten them.
struct ApiTransportTimings {
    // Opening a connection: the clients' connection time-out and the fallback's TCP connect limit.
    std::chrono::milliseconds connectLimit{15'000};
    // How long a kept-alive connection of a client may stay idle before it is closed.
    std::chrono::seconds idleTimeout{20};
    // The fallback stops reading when nothing has arrived for this long.
    std::chrono::milliseconds silenceLimit{20'000};
};

// The platform HTTP client of the application: a network access manager that sends every request
// with the security context it was made with, speaks HTTP/1.1 only, and adds what Qt does not
// offer per manager: a connection time-out, an idle time-out for kept-alive connections and a
// callback that may accept a certificate which failed verification.
class HttpClient : public QNetworkAccessManager {
    Q_OBJECT
public:
    // Given the peer certificate and the requested host; true accepts the certificate.
    using BadCertificateCallback = std::function<bool(const QSslCertificate&, const QString&)>;

    explicit HttpClient(const QSslConfiguration& securityContext, QObject* parent = nullptr);

    // Limits the time from starting to open a connection (TCP and TLS) until the request has been
    // sent on it; a request that reuses a kept-alive connection is not limited. None: no limit.
    // A request stopped by this limit ends with OperationCanceledError; see connectionTimedOut().
    void setConnectionTimeout(std::optional<std::chrono::milliseconds> limit) { _connectionTimeout = limit; }
    std::optional<std::chrono::milliseconds> connectionTimeout() const { return _connectionTimeout; }

    // How long a kept-alive connection stays open without requests. None: Qt's own expiry.
    void setIdleTimeout(std::optional<std::chrono::seconds> timeout) { _idleTimeout = timeout; }
    std::optional<std::chrono::seconds> idleTimeout() const { return _idleTimeout; }

    // The largest body a reply may bring; a reply whose body grows past it (or that declares a larger
    // one) is aborted, ends with OperationCanceledError, and bodyTooLarge() tells it. None: no limit.
    void setBodyLimit(std::optional<qint64> limit) { _bodyLimit = limit; }

    void setBadCertificateCallback(BadCertificateCallback callback) {
        _badCertificateCallback = std::move(callback);
    }

    // Whether `reply` was stopped because its connection did not open within the connection time-out.
    static bool connectionTimedOut(const QNetworkReply& reply);
    // Whether `reply` was stopped because its body passed the body limit.
    static bool bodyTooLarge(const QNetworkReply& reply);

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private:
    void watchConnection(QNetworkReply* reply, std::chrono::milliseconds limit);
    static void watchBody(QNetworkReply* reply, qint64 limit);

    QSslConfiguration _securityContext;
    std::optional<std::chrono::milliseconds> _connectionTimeout;
    std::optional<std::chrono::seconds> _idleTimeout;
    std::optional<qint64> _bodyLimit;
    BadCertificateCallback _badCertificateCallback;
};

// The process-wide HTTP override: once installed, every HTTP client of the process is made by it.
class ApiHttpClientFactory {
public:
    // Ignores the requested security context: every client starts with the process-wide client
    // configuration (createPinnedApiHttpClient).
    HttpClient* createHttpClient(const QSslConfiguration& requestedContext, QObject* parent) const;
};

// Installs a new ApiHttpClientFactory as the process-wide HTTP override and turns off any proxy
// for the whole process. Called once at start, before anything makes an HTTP client.
void installAppSecurity();

// The one way an HTTP client is made anywhere in the application: through the installed override,
// or, before installation, a plain client with the given security context.
HttpClient*
newHttpClient(QObject* parent = nullptr,
              const QSslConfiguration& securityContext = QSslConfiguration::defaultConfiguration());

// A client with the platform's built-in roots and the process-wide client configuration.
HttpClient* createPinnedApiHttpClient(QObject* parent = nullptr, const ApiTransportTimings& timings = {});

// Whether a certificate that fails verification may still be accepted for `host` by its pin.
bool isPinnedApiHost(const QString& host);

// Whether the SHA-256 digest of the certificate's DER encoding equals ApiCertSha256 (letter case aside).
bool certificateMatchesPin(const QSslCertificate& certificate);

// The shared client of every API operation: one request at a time given method, URL, headers and
// body, answered with a response record. An HTTP error status is a response, not a failure.
class PinnedHttp {
public:
    explicit PinnedHttp(HttpClient* client) : _client(client) {}

    // The shared instance, made at first use around createPinnedApiHttpClient() and kept, never
    // closed, for the life of the application.
    static PinnedHttp& client();

    HttpClient* httpClient() const { return _client; }

    // Fails with the transport's failure (time-out, TLS handshake, socket or HTTP-client failure).
    // With `abortAfter`, a request still running then is aborted (and fails as cancelled).
    QCoro::Task<HttpResponse> request(QByteArray method, QUrl url, HeaderList headers = {},
                                      std::optional<QByteArray> body = std::nullopt,
                                      std::optional<std::chrono::milliseconds> abortAfter = std::nullopt);

private:
    QPointer<HttpClient> _client;
};

// Points a URL of the API server at its TLS port: for the server's address, the API host name or a
// host under the wildcard-DNS suffix, the scheme becomes https and a missing, 80 or 443 port
// becomes 9443. Any other URL is returned unchanged.
QUrl normalizeApiUri(const QUrl& uri);

// The fallback requester: one hand-written HTTP/1.1 POST of the path and query of `uri` over TLS to
// VpnServerIp:9443, with ApiHost as the TLS server name, checked by the platform or by the pin.
QCoro::Task<HttpResponse> apiRequestViaIp(QUrl uri, HeaderList headers = {},
                                          std::optional<QByteArray> body = std::nullopt,
                                          ApiTransportTimings timings = {});

// The steps of the above, open to tests.
namespace pinned_http {

// A plain client made while the process-wide override is removed, so that the factory does not
// call itself; the override is put back however this ends.
HttpClient* _rawHttpClient(const QSslConfiguration& securityContext, QObject* parent);
// Applies the process-wide client configuration.
void _configureApiHttpClient(HttpClient& client, const ApiTransportTimings& timings = {});

// The fallback's request head, ASCII, ending with the empty line.
QByteArray _requestHead(const QUrl& uri, const HeaderList& headers, const std::optional<QByteArray>& body);
// Whether `received` holds a head with a Content-Length and at least that many body bytes.
bool _holdsDeclaredBody(const QByteArray& received);

HttpResponse _parseHttpResponse(const QByteArray& bytes);
QByteArray _decodeChunked(const QByteArray& bytes);
// Index of the first CR LF CR LF, or -1.
qsizetype _indexOfHeaderEnd(const QByteArray& bytes);
// Index of the first CR LF at or after `start`, or -1.
qsizetype _findCrLf(const QByteArray& bytes, qsizetype start);

} // namespace pinned_http
