// The request loop and the response and failure routines that every operation uses.

#include "api/api_client.h"

#include "common/async.h"
#include "common/errors.h"
#include "common/logging.h"
#include "common/settings.h"

#include <QStringList>
#include <QUrl>

namespace {

const QString kRateLimited = QStringLiteral("Слишком много попыток. Подождите минуту и попробуйте снова.");
// _send and _humanError recognise the rate-limit refusal by this text, so it must stay a part of
// kRateLimited. If the two drift apart, a 429 is retried like an ordinary failure.
const QString kRateLimitedFragment = QStringLiteral("Слишком много попыток");
constexpr int kAttemptsPerBase = 2;

// Written only by the request loop; shared by every client of the process.
QString& rememberedBaseUrl() {
    static QString base;
    return base;
}

// Wraps the failure without throwing it, so _send can keep it as the last error and go on to the
// next attempt.
std::exception_ptr plainFailure(const QString& message) {
    return std::make_exception_ptr(AppError::plain(message));
}

// The failure kinds after which the next attempt is simply made.
bool isTransportFailure(const std::exception_ptr& failure) {
    // An exception_ptr can be inspected only by rethrowing it. Whatever is not an AppError counts
    // as no transport failure.
    try {
        std::rethrow_exception(failure);
    } catch (const AppError& error) {
        switch (error.kind()) {
        case AppError::Kind::Timeout:
        case AppError::Kind::Handshake:
        case AppError::Kind::Socket:
        case AppError::Kind::ClientSocket:
        case AppError::Kind::Client:
            return true;
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

// A 400 from a server that received plain HTTP on its TLS port.
bool revealsPlainHttpOnTlsPort(const HttpResponse& response) {
    if (response.status() != 400)
        return false;
    // bodyText decodes strictly, so a 400 with a malformed body throws here, and _send counts that
    // as a failed attempt.
    const QString text = response.bodyText().toLower();
    return text.contains(QLatin1String("http request to an https server")) ||
           text.contains(QLatin1String("client sent an http request"));
}

// The same request over a raw TLS connection to the server's address. Yields nothing when no
// fallback is described or it fails; a failure becomes `lastError` (owned by the awaiting caller).
QCoro::Task<std::optional<HttpResponse>> ipFallback(SendOptions options, std::chrono::milliseconds limit,
                                                    std::exception_ptr& lastError) {
    // Both the method and the path are needed. Without them `lastError` keeps the failure of the
    // ordinary attempts.
    if (!options.fallbackMethod || !options.fallbackPath)
        co_return std::nullopt;
    // The address is built from the configured base, not from the remembered one or the base that
    // _send is trying.
    const QUrl url(appSettings().ApiBaseUrl() + *options.fallbackPath);
    std::exception_ptr failure;
    try {
        HttpResponse response = co_await async::withTimeout(
            apiRequestViaIp(url, options.fallbackHeaders, options.fallbackBody), limit);
        co_return std::optional<HttpResponse>(std::move(response));
    } catch (...) {
        failure = std::current_exception();
    }
    lastError = failure;
    co_return std::nullopt;
}

} // namespace

QString ApiClient::rememberedBase() {
    return rememberedBaseUrl();
}

QStringList ApiClient::configuredBaseUrls() {
    const QString base = appSettings().ApiBaseUrl();
    return {base, base};
}

namespace api_client {

QStringList _candidateBases(const QString& remembered, const QStringList& configured) {
    QStringList candidates;
    if (!remembered.isEmpty())
        candidates << remembered;
    candidates << configured;
    QStringList kept;
    for (const QString& base : candidates) {
        if (base.startsWith(QLatin1String("https://")) && !kept.contains(base))
            kept << base;
    }
    return kept;
}

// Tries each base kAttemptsPerBase times and returns the first usable answer, whatever its status
// otherwise says; _ensureOk judges it later. The arguments are taken by value because the
// coroutine outlives the caller's expression at its suspension points.
QCoro::Task<HttpResponse> _send(ApiClient client, RequestBuilder builder, SendOptions options) {
    const std::chrono::milliseconds limit = options.timeout.value_or(client.timings().attemptLimit);
    std::exception_ptr lastError;
    // The list is made once, before the first attempt, so an overlapping call that changes the
    // remembered base does not alter this loop.
    for (const QString& base : _candidateBases(rememberedBaseUrl(), client.baseUrls())) {
        for (int attempt = 0; attempt < kAttemptsPerBase; ++attempt) {
            // The pause grows with the attempt number: none before attempt 0, one retryPause
            // before attempt 1. Moving on to the next base starts again at 0, without a pause.
            if (attempt > 0)
                co_await async::sleep(attempt * client.timings().retryPause);
            bool mismatch = false;
            try {
                // The builder gets a deadline later than the wait's own limit by the grace, so
                // with a positive grace it is withTimeout that ends the attempt first.
                const auto abortAfter = limit + client.timings().abandonedRequestGrace;
                HttpResponse response = co_await async::withTimeout(builder(base, abortAfter), limit);
                const int status = response.status();
                // Thrown into the handler below, which recognises the text and rethrows it. A rate
                // limit therefore ends the whole call, with no retry, no other base and no
                // fallback.
                if (status == 429)
                    throw AppError::plain(kRateLimited);
                if (revealsPlainHttpOnTlsPort(response)) {
                    lastError = plainFailure(QStringLiteral("TLS/HTTP mismatch on API port"));
                    mismatch = true;
                } else if (status >= 500) {
                    // Server errors and an empty 200 leave a failure behind and let the loop go
                    // on, so the caller sees them only if nothing later succeeds.
                    lastError = plainFailure(QStringLiteral("HTTP ") + QString::number(status));
                } else if (status == 200 && response.body().isEmpty()) {
                    lastError = plainFailure(QStringLiteral("Пустой ответ сервера"));
                } else {
                    // Other answers, such as a 401 or an empty 204, prove that the base is
                    // reachable. It is remembered and comes first in the next call.
                    rememberedBaseUrl() = base;
                    co_return response;
                }
            } catch (...) {
                const std::exception_ptr failure = std::current_exception();
                // The kind is checked before the text, so a transport failure is retried even if
                // its message holds the fragment. Other failures without the fragment are retried
                // too.
                if (!isTransportFailure(failure) && failureText(failure).contains(kRateLimitedFragment))
                    throw;
                lastError = failure;
            }
            if (mismatch) {
                // A mismatch goes to the fallback at once instead of waiting for the remaining
                // attempts. If the fallback fails, its error replaces the mismatch and the loop
                // continues. A fallback answer is returned without the status checks above and
                // does not change the remembered base.
                std::optional<HttpResponse> fallback = co_await ipFallback(options, limit, lastError);
                if (fallback)
                    co_return std::move(*fallback);
            }
        }
    }
    // The last resort after all attempts, and the first one when the candidate list is empty.
    std::optional<HttpResponse> fallback = co_await ipFallback(options, limit, lastError);
    if (fallback)
        co_return std::move(*fallback);
    if (lastError)
        std::rethrow_exception(lastError);
    // Reached only when there was no candidate base and no fallback was described: each failed
    // attempt, and a failed fallback, sets lastError.
    throw AppError::timeout(limit, QStringLiteral("API unreachable"));
}

// Returns a JSON object or throws, so callers can look up keys without checking the type. The
// empty and HTML cases come before parsing because they have messages of their own.
Json _jsonMap(const HttpResponse& response) {
    const QString text = QString::fromUtf8(response.body()).trimmed();
    const QString status = QString::number(response.status());
    if (text.isEmpty())
        throw AppError::plain(QStringLiteral("Пустой ответ сервера (HTTP ") + status +
                              QStringLiteral("). Проверьте интернет и обновите приложение."));
    if (text.startsWith(QLatin1String("<!")) || text.startsWith(QLatin1String("<html")))
        throw AppError::plain(QStringLiteral("Сервер вернул HTML вместо JSON. Откройте сайт через ") +
                              appSettings().WildcardDnsSuffix + QStringLiteral(":8443."));
    try {
        Json decoded = json::parse(text.toUtf8());
        if (decoded.is_object())
            return decoded;
    } catch (const AppError&) {
        // Not JSON: described below like any other body that is not an object.
    }
    // Valid JSON of another type arrives here as well: a 200 with the body [1] is reported as
    // "(HTTP 200): [1]". A text of 80 characters is shown whole, one of 81 is cut to 80 plus the
    // ellipsis.
    constexpr qsizetype kShown = 80;
    const QString shown = text.size() > kShown ? text.left(kShown) + QStringLiteral("…") : text;
    throw AppError::plain(QStringLiteral("Неверный ответ сервера (HTTP ") + status + QStringLiteral("): ") +
                          shown);
}

// Renders nested values recursively with strings unquoted, for display and not for parsing back:
// {"a": ["x", 1, null]} becomes {a: [x, 1, null]}.
QString _valueText(const Json& value) {
    if (value.is_string())
        return json::qstr(value.get<std::string>());
    if (value.is_array()) {
        QStringList items;
        for (const Json& item : value)
            items << _valueText(item);
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    if (value.is_object()) {
        QStringList entries;
        for (const auto& [key, item] : value.items())
            entries << json::qstr(key) + QStringLiteral(": ") + _valueText(item);
        return QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    return json::qstr(value.dump());
}

std::optional<QString> _detailMessage(const Json& object) {
    // Needs an object, which _jsonMap guarantees. [{"msg": "bad"}] gives "bad" and a plain string
    // gives itself, while a first entry without "msg" makes the whole list the message. A missing
    // or null detail gives nothing.
    const Json detail = object.value("detail", Json());
    if (detail.is_array() && !detail.empty() && detail.front().is_object() &&
        !detail.front().value("msg", Json()).is_null())
        return _valueText(detail.front().at("msg"));
    if (detail.is_null())
        return std::nullopt;
    return _valueText(detail);
}

void _ensureOk(const HttpResponse& response, const QString& fallbackMessage) {
    if (response.status() <= 399)
        return;
    std::optional<QString> message;
    try {
        message = _detailMessage(_jsonMap(response));
    } catch (const AppError&) {
        // The message of _jsonMap about an empty, HTML or malformed body goes to the caller
        // instead of the fallback message. A 403 with the body {} gets the fallback message, a 403
        // with no body does not.
        throw;
    } catch (...) {
        // A failure without a message of its own: the fallback message says it.
        qCDebug(vlApi).noquote() << "refusal without a readable detail:"
                                 << redact::secrets(failureText(std::current_exception()));
    }
    throw AppError::plain(message.value_or(fallbackMessage));
}

QString _humanError(const std::exception_ptr& failure) {
    const QString text = failureText(failure);
    if (!text.contains(kRateLimitedFragment)) {
        const QString noAnswer = QStringLiteral("Сервер не отвечает. Проверьте интернет и попробуйте снова.");
        const QString insecure = QStringLiteral("Ошибка защищённого соединения с сервером.");
        const QString noConnection = QStringLiteral("Нет связи с сервером. Проверьте интернет.");
        // The first matching row wins, so the order matters: a text with both "TimeoutException"
        // and "SocketException" is reported as no answer. The "TLS" row also catches the mismatch
        // failure of _send.
        const std::pair<const char*, const QString*> rows[] = {
            {"TimeoutException", &noAnswer},
            {"API unreachable", &noAnswer},
            {"Пустой ответ", &noAnswer},
            {"HandshakeException", &insecure},
            {"CERTIFICATE", &insecure},
            {"TLS", &insecure},
            {"SocketException", &noConnection},
            {"Failed host lookup", &noConnection},
            {"Network is unreachable", &noConnection},
            {"Connection refused", &noConnection},
            {"ClientException", &noConnection},
        };
        for (const auto& [fragment, result] : rows) {
            // The table holds a Cyrillic fragment, which has to be decoded as UTF-8; a Latin-1
            // comparison would not find it.
            if (text.contains(QString::fromUtf8(fragment)))
                return *result;
        }
    }
    return withoutExceptionPrefix(text);
}

// Narrower than the table of _humanError: a handshake or certificate failure alone does not count
// as transient.
bool _isTransientNetworkError(const std::exception_ptr& failure) {
    const QString text = failureText(failure);
    for (const char* fragment : {"TimeoutException", "API unreachable", "SocketException",
                                 "Failed host lookup", "ClientException"}) {
        if (text.contains(QLatin1String(fragment)))
            return true;
    }
    return false;
}

} // namespace api_client
