#pragma once

// The application's whole view of the backend: one operation per backend call, the request loop
// with its retries and IP fallback, the response routines, and the small stores the screens need
// between runs (the session, the last VPN link of that session, a pending referral code).

#include "api/http_response.h"
#include "api/pinned_http.h"
#include "common/json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

class KeyValueStore;

// Time limits and pauses of the API client, with the product's values; tests shorten them.
struct ApiClientTimings {
    // Per-attempt limits of the request loop, by operation.
    std::chrono::milliseconds attemptLimit{12'000};
    std::chrono::milliseconds loginLimit{15'000};
    std::chrono::milliseconds logoutLimit{5'000};
    std::chrono::milliseconds publicLimit{8'000};
    std::chrono::milliseconds vlessLimit{20'000};
    std::chrono::milliseconds paymentCreateLimit{25'000};
    std::chrono::milliseconds paymentStatusLimit{10'000};
    // Attempt n of the request loop waits n times this first.
    std::chrono::milliseconds retryPause{400};
    // Try n of the VPN link waits n times this first.
    std::chrono::milliseconds vlessRetryPause{800};
    // Store lookups on the sign-in and connect paths.
    std::chrono::milliseconds storeLimit{2'000};
    // Making or reading the device identifier before a sign-in.
    std::chrono::milliseconds deviceIdLimit{5'000};
    // An attempt abandoned at its limit has its request aborted this much later, so that stalled
    // requests never hold the client's connections (at most six per server) from later ones.
    std::chrono::milliseconds abandonedRequestGrace{1'000};
};

// Makes one request against the given base URL (no trailing slash) and yields the response; the
// request is aborted once `abortAfter` has passed. It must be a plain callable returning the task of
// a coroutine that owns copies of everything it uses: the request loop may abandon the task at its
// time limit while the work runs on.
using RequestBuilder =
    std::function<QCoro::Task<HttpResponse>(QString base, std::chrono::milliseconds abortAfter)>;

// The optional arguments of the request loop. The IP fallback runs only when both fallbackMethod
// and fallbackPath are given; only sign-in gives them.
struct SendOptions {
    std::optional<QString> fallbackMethod;
    // Path and query, appended to ApiBaseUrl.
    std::optional<QString> fallbackPath;
    HeaderList fallbackHeaders;
    std::optional<QByteArray> fallbackBody;
    // Limit of one attempt; the client's attemptLimit when not given.
    std::optional<std::chrono::milliseconds> timeout;
};

// A small copyable value: the two stores it is given, its timings and its base URLs; all other
// state is process-wide. Every operation works on its own copy of the client, so it may outlive the
// object it was started on; the stores must outlive every operation.
class ApiClient {
public:
    using Timings = ApiClientTimings;

    // `preferences` is the per-user preferences store, `secure` the secure credential store.
    // `baseUrls` is the configured base list; tests point it at an address on loopback.
    ApiClient(KeyValueStore& preferences, KeyValueStore& secure, Timings timings = {},
              QStringList baseUrls = configuredBaseUrls());

    // ApiBaseUrl, twice.
    static QStringList configuredBaseUrls();
    // The base from which the last acceptable response came; empty before the first.
    static QString rememberedBase();

    KeyValueStore& preferences() const { return *_preferences; }
    KeyValueStore& secureStore() const { return *_secure; }
    const Timings& timings() const { return _timings; }
    const QStringList& baseUrls() const { return _baseUrls; }

    // Backend operations. Failures carry the text to show: login and the VPN link pass transport
    // failures through _humanError, the others pass them on as they are.
    QCoro::Task<Json> login(QString email) const;
    QCoro::Task<> logout() const;
    QCoro::Task<Json> fetchMe() const;
    QCoro::Task<Json> fetchPublicInfo() const;
    QCoro::Task<QString> fetchPublicText(QString kind) const;
    QCoro::Task<QString> fetchVlessLink(bool preferCache = false) const;
    QCoro::Task<Json> createPayment(QString email, std::optional<QString> referralCode = std::nullopt) const;
    QCoro::Task<Json> paymentStatus(QString contractId,
                                    std::optional<QString> statusToken = std::nullopt) const;
    QCoro::Task<Json> fetchReferralMe() const;
    QCoro::Task<Json> cancelSubscription() const;

    // Session and cache.
    QCoro::Task<> saveSession(QString token, QString email) const;
    QCoro::Task<> clearSession() const;
    QCoro::Task<std::optional<QString>> getEmail() const;
    QCoro::Task<std::optional<QString>> getToken() const;
    QCoro::Task<> savePendingReferralCode(std::optional<QString> code) const;
    QCoro::Task<std::optional<QString>> getPendingReferralCode() const;

private:
    KeyValueStore* _preferences;
    KeyValueStore* _secure;
    Timings _timings;
    QStringList _baseUrls;
};

// The request loop, the response routines and the steps of the operations, open to tests. Each
// coroutine takes the client by value (see ApiClient).
namespace api_client {

// The remembered base (when not empty), then the configured list; entries that do not begin with
// "https://" are dropped and repeats removed, keeping the first occurrence.
QStringList _candidateBases(const QString& remembered, const QStringList& configured);

// Two attempts per candidate base with pauses, a time limit per attempt, and the IP fallback.
QCoro::Task<HttpResponse> _send(ApiClient client, RequestBuilder builder, SendOptions options = {});

// The body as a JSON object, or a plain failure describing why it is not one.
Json _jsonMap(const HttpResponse& response);
// Returns for a status below 400; otherwise fails with the backend's "detail" or `fallbackMessage`.
void _ensureOk(const HttpResponse& response,
               const QString& fallbackMessage = QStringLiteral("Request failed"));
// The user-facing text for a failure.
QString _humanError(const std::exception_ptr& failure);
// Whether a retry may help.
bool _isTransientNetworkError(const std::exception_ptr& failure);
// The "msg" of the first "detail" element when there is one, else the text of "detail"; none when
// "detail" is absent or null.
std::optional<QString> _detailMessage(const Json& object);
// A JSON value's text form: a string as it is; arrays as "[a, b]", objects as "{k: v}".
QString _valueText(const Json& value);

// The three authenticated headers; fails with "Not authenticated" without a token.
QCoro::Task<HeaderList> _authHeaders(ApiClient client);
// Stores the link for the e-mail (trimmed, lower-cased); every failure is ignored.
QCoro::Task<> _cacheVlessLink(ApiClient client, QString email, QString link);
// The link cached for exactly this e-mail, when it is a VLESS link; none otherwise or on any failure.
QCoro::Task<std::optional<QString>> _getCachedVlessLink(ApiClient client, std::optional<QString> email);
QCoro::Task<QString> _fetchVlessLinkFromApi(ApiClient client);

} // namespace api_client
