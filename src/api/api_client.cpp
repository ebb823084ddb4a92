// The backend operations: one per backend call, each through the request loop.

#include "api/api_client.h"

#include "api/device_service.h"
#include "common/async.h"
#include "common/errors.h"
#include "common/logging.h"
#include "platform/key_value_store.h"

#include <QUrl>

using namespace api_client;

namespace {

// Turns each backend operation into an OperationRequest, wraps it in a builder and hands that to
// _send, which calls the builder for its attempts. The public ApiClient methods only forward to
// the coroutines here, which check the status and read the body with the shared response routines.
// Sign-in and the VPN link add steps of their own: device identifiers and an IP fallback for the
// first, outer retries and a cached link for the second.
const QString kContentType = QStringLiteral("Content-Type");
// A JSON body sent as text goes out with its charset named.
const QString kJsonText = QStringLiteral("application/json; charset=utf-8");
const QString kLoginPath = QStringLiteral("/api/auth/login");
// Tries around the whole request loop: each one runs _send, which itself makes two attempts per
// candidate base.
constexpr int kVlessTries = 3;

// One request of an operation, everything held by value so that an abandoned attempt keeps it.
struct OperationRequest {
    QByteArray method;
    QString pathAndQuery;
    HeaderList headers;
    std::optional<QByteArray> body;
    // Sign-in points its URL at the API's TLS port first.
    bool normalize = false;
};

// The parameters are taken by value, so the coroutine frame owns them while the request runs.
QCoro::Task<HttpResponse> perform(OperationRequest request, QString base,
                                  std::chrono::milliseconds abortAfter) {
    // Plain joining works because the base has no trailing slash and every path here begins with
    // one.
    QUrl url(base + request.pathAndQuery);
    if (request.normalize)
        url = normalizeApiUri(url);
    co_return co_await PinnedHttp::client().request(request.method, url, request.headers, request.body,
                                                    abortAfter);
}

// The returned lambda is not a coroutine itself. It copies the request into perform's frame, so a
// running attempt does not depend on the lambda still existing.
RequestBuilder builderFor(OperationRequest request) {
    return [request](QString base, std::chrono::milliseconds abortAfter) {
        return perform(request, std::move(base), abortAfter);
    };
}

// Leaves the fallback method and path unset, which keeps the IP fallback off.
SendOptions limitedTo(std::chrono::milliseconds limit) {
    SendOptions options;
    options.timeout = limit;
    return options;
}

// URI-component encoding: everything but letters, digits and - _ . ! ~ * ' ( ) is escaped.
QString uriComponent(const QString& text) {
    // Qt already leaves letters, digits and - . _ ~ alone, so only the other five are listed.
    // "a/b?c" becomes "a%2Fb%3Fc" and stays one path segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

// Without a token _authHeaders fails first, and no request is made.
QCoro::Task<Json> authorizedJson(ApiClient client, QByteArray method, QString path,
                                 std::optional<QByteArray> body) {
    const HeaderList headers = co_await _authHeaders(client);
    const RequestBuilder builder = builderFor(OperationRequest{method, path, headers, body});
    const HttpResponse response = co_await _send(client, builder, limitedTo(client.timings().attemptLimit));
    _ensureOk(response);
    co_return _jsonMap(response);
}

QCoro::Task<Json> loginOf(ApiClient client, QString email) {
    const QString deviceId = co_await async::withTimeout(DeviceService::getDeviceId(client.preferences()),
                                                         client.timings().deviceIdLimit);
    const std::optional<QString> previous = co_await DeviceService::getPreviousDeviceId(client.preferences());
    Json body = Json::object();
    body["email"] = json::str(email.trimmed().toLower());
    body["device_id"] = json::str(deviceId);
    // The earlier identifier is sent only when it is not empty and differs from the current one.
    if (previous && !previous->isEmpty() && *previous != deviceId)
        body["previous_device_id"] = json::str(*previous);
    const QByteArray bytes = json::dumpCompact(body);
    const HeaderList headers{{kContentType, kJsonText},
                             {QStringLiteral("Accept"), QStringLiteral("application/json")}};

    SendOptions options;
    // The fallback repeats the same method, path, headers and body, so a change to the request
    // below must be made here as well.
    options.fallbackMethod = QStringLiteral("POST");
    options.fallbackPath = kLoginPath;
    options.fallbackHeaders = headers;
    options.fallbackBody = bytes;
    options.timeout = client.timings().loginLimit;
    // Declared outside the try block so that only failures of sending go through _humanError; a
    // refusal by the backend is handled further down with its own text.
    std::optional<HttpResponse> response;
    try {
        const RequestBuilder builder = builderFor(OperationRequest{"POST", kLoginPath, headers, bytes, true});
        HttpResponse sent = co_await _send(client, builder, options);
        response.emplace(std::move(sent));
    } catch (...) {
        throw AppError::plain(_humanError(std::current_exception()));
    }

    // The body is parsed before the status is checked, so an error answer that is not a JSON
    // object fails with _jsonMap's text instead of the sign-in message.
    Json object = _jsonMap(*response);
    if (response->status() >= 400)
        throw AppError::plain(_detailMessage(object).value_or(QStringLiteral("Ошибка входа")));
    // The earlier identifier is dropped only after an answer with a token, so a failed sign-in
    // leaves it to be sent again next time.
    if (!object.value("token", Json()).is_null())
        co_await DeviceService::clearPreviousDeviceId(client.preferences());
    co_return object;
}

QCoro::Task<> logoutOf(ApiClient client) {
    const std::optional<QString> token = co_await client.getToken();
    const std::optional<QString> email = co_await client.getEmail();
    // With either value missing there is no session to name to the backend, and only the local
    // clearing below takes place.
    if (token && email) {
        try {
            const QString deviceId = co_await DeviceService::getDeviceId(client.preferences());
            Json body = Json::object();
            body["email"] = json::str(*email);
            body["device_id"] = json::str(deviceId);
            const HeaderList headers{{kContentType, kJsonText},
                                     {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token}};
            const RequestBuilder builder = builderFor(OperationRequest{
                "POST", QStringLiteral("/api/auth/logout"), headers, json::dumpCompact(body)});
            // The response is ignored, so a refusal status counts as done.
            co_await _send(client, builder, limitedTo(client.timings().logoutLimit));
        } catch (...) {
            // Signing out never depends on the backend: the local session goes all the same.
            qCDebug(vlApi).noquote() << "logout not confirmed by the backend:"
                                     << redact::secrets(failureText(std::current_exception()));
        }
    }
    // Stands after the try block, so it runs whether the request was sent, failed or was skipped.
    co_await client.clearSession();
}

QCoro::Task<Json> publicInfoOf(ApiClient client) {
    const RequestBuilder builder =
        builderFor(OperationRequest{"GET", QStringLiteral("/api/public/info"), {}, {}});
    const HttpResponse response = co_await _send(client, builder, limitedTo(client.timings().publicLimit));
    _ensureOk(response);
    co_return _jsonMap(response);
}

QCoro::Task<QString> publicTextOf(ApiClient client, QString kind) {
    // Any kind other than "privacy" gets the terms.
    const QString path = kind == QLatin1String("privacy") ? QStringLiteral("/api/public/privacy")
                                                          : QStringLiteral("/api/public/terms");
    const RequestBuilder builder = builderFor(OperationRequest{"GET", path, {}, {}});
    const HttpResponse response = co_await _send(client, builder, limitedTo(client.timings().publicLimit));
    // An error status yields an empty string, while a failure of the request itself is thrown to
    // the caller.
    if (response.status() < 400)
        co_return response.bodyText();
    co_return QString();
}

QCoro::Task<QString> vlessLinkOf(ApiClient client, bool preferCache) {
    const std::optional<QString> email = co_await client.getEmail();
    // Read even when preferCache is false, because it also serves as the last resort after the
    // loop.
    const std::optional<QString> cached = co_await _getCachedVlessLink(client, email);
    if (preferCache && cached)
        co_return *cached;
    std::exception_ptr lastFailure;
    for (int attempt = 0; attempt < kVlessTries; ++attempt) {
        // With the default pause of 800 ms the first try starts at once, the second after 800 ms
        // and the third after a further 1600 ms.
        if (attempt > 0)
            co_await async::sleep(attempt * client.timings().vlessRetryPause);
        try {
            const QString link = co_await _fetchVlessLinkFromApi(client);
            // Without a stored e-mail the link is still returned but not cached, as the cache is
            // tied to an e-mail.
            if (email)
                co_await _cacheVlessLink(client, *email, link);
            co_return link;
        } catch (...) {
            // Kept for use after the handler: it decides whether to go on and supplies the final
            // text.
            lastFailure = std::current_exception();
        }
        if (!_isTransientNetworkError(lastFailure))
            break;
    }
    // preferCache only decides whether the cache is asked first. Once the tries have ended, a
    // cached link is returned either way and the last failure is dropped.
    if (cached)
        co_return *cached;
    throw AppError::plain(_humanError(lastFailure));
}

QCoro::Task<Json> createPaymentOf(ApiClient client, QString email, std::optional<QString> referralCode) {
    Json body = Json::object();
    body["email"] = json::str(email.trimmed().toLower());
    // A missing or blank code is left out of the body rather than sent empty.
    if (referralCode && !referralCode->trimmed().isEmpty())
        body["referral_code"] = json::str(referralCode->trimmed());
    const HeaderList headers{{kContentType, kJsonText}};
    const RequestBuilder builder = builderFor(
        OperationRequest{"POST", QStringLiteral("/api/payments/create"), headers, json::dumpCompact(body)});
    const HttpResponse response =
        co_await _send(client, builder, limitedTo(client.timings().paymentCreateLimit));
    _ensureOk(response, QStringLiteral("Payment create failed"));
    co_return _jsonMap(response);
}

// The contract id is encoded like the token, so that no value from outside can reach another path.
QCoro::Task<Json> paymentStatusOf(ApiClient client, QString contractId, std::optional<QString> statusToken) {
    QString path = QStringLiteral("/api/payments/status/") + uriComponent(contractId);
    if (statusToken && !statusToken->isEmpty())
        path += QStringLiteral("?status_token=") + uriComponent(*statusToken);
    const RequestBuilder builder = builderFor(OperationRequest{"GET", path, {}, {}});
    const HttpResponse response =
        co_await _send(client, builder, limitedTo(client.timings().paymentStatusLimit));
    _ensureOk(response);
    co_return _jsonMap(response);
}

} // namespace

ApiClient::ApiClient(KeyValueStore& preferences, KeyValueStore& secure, Timings timings, QStringList baseUrls)
    : _preferences(&preferences), _secure(&secure), _timings(timings), _baseUrls(std::move(baseUrls)) {}

// This method and the wrappers below are not coroutines. Each passes a copy of the client at the
// call, so the task holds no reference to this object.
QCoro::Task<Json> ApiClient::login(QString email) const {
    return loginOf(*this, std::move(email));
}

QCoro::Task<> ApiClient::logout() const {
    return logoutOf(*this);
}

QCoro::Task<Json> ApiClient::fetchMe() const {
    return authorizedJson(*this, "GET", QStringLiteral("/api/auth/me"), std::nullopt);
}

QCoro::Task<Json> ApiClient::fetchPublicInfo() const {
    return publicInfoOf(*this);
}

QCoro::Task<QString> ApiClient::fetchPublicText(QString kind) const {
    return publicTextOf(*this, std::move(kind));
}

QCoro::Task<QString> ApiClient::fetchVlessLink(bool preferCache) const {
    return vlessLinkOf(*this, preferCache);
}

QCoro::Task<Json> ApiClient::createPayment(QString email, std::optional<QString> referralCode) const {
    return createPaymentOf(*this, std::move(email), std::move(referralCode));
}

QCoro::Task<Json> ApiClient::paymentStatus(QString contractId, std::optional<QString> statusToken) const {
    return paymentStatusOf(*this, std::move(contractId), std::move(statusToken));
}

QCoro::Task<Json> ApiClient::fetchReferralMe() const {
    return authorizedJson(*this, "GET", QStringLiteral("/api/referral/me"), std::nullopt);
}

QCoro::Task<Json> ApiClient::cancelSubscription() const {
    // Passes a body that is present but empty, unlike the GET calls, which pass none.
    return authorizedJson(*this, "POST", QStringLiteral("/api/subscription/cancel"), QByteArray());
}

namespace api_client {

QCoro::Task<QString> _fetchVlessLinkFromApi(ApiClient client) {
    const HeaderList headers = co_await _authHeaders(client);
    const RequestBuilder builder =
        builderFor(OperationRequest{"GET", QStringLiteral("/api/vpn/config"), headers, {}});
    const HttpResponse response = co_await _send(client, builder, limitedTo(client.timings().vlessLimit));
    const Json object = _jsonMap(response);
    if (response.status() > 399) {
        const Json detail = object.value("detail", Json());
        throw AppError::plain(detail.is_null() ? QStringLiteral("VPN access denied") : _valueText(detail));
    }
    const char* field = object.value("vless_link", Json()).is_null() ? "link" : "vless_link";
    const Json link = object.value(field, Json());
    // A number, list or object is refused here with the field's name. Null passes, becomes empty
    // text and ends as "Invalid VPN config".
    if (!link.is_null() && !link.is_string())
        throw AppError::plain(
            QStringLiteral("Wrong type of \"%1\" in the VPN config").arg(QLatin1String(field)));
    const QString text = link.is_string() ? json::qstr(link.get<std::string>()) : QString();
    if (!text.startsWith(QLatin1String("vless://")))
        throw AppError::plain(QStringLiteral("Invalid VPN config"));
    co_return text;
}

} // namespace api_client
