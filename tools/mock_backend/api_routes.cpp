/*
 * Answers the API requests by matching method and path in one table and running the handler found
 * there. login binds an account to a device and creates a session; me, vpnConfig,
 * cancelSubscription and referralMe start with authenticate, which turns the token and device
 * header into an Account or a ready refusal. The handlers share one BackendState, and those that
 * change it call commit() before they answer. Handlers that need a live subscription check it
 * themselves, since authenticate does not.
 */
#include "api_routes.h"

#include "backend_state.h"
#include "common/stdout_log.h"

#include <QRegularExpression>
#include <QUrl>

#include <array>

namespace {

const QString DeviceInUse = QStringLiteral("device_in_use");
const QString Blocked = QStringLiteral("Аккаунт заблокирован");

constexpr const char* TermsText = "Условия использования VPN Lindra\n\n"
                                  "1. Подписка даёт доступ к VPN на оплаченный срок.\n"
                                  "2. Аккаунт привязан к одному устройству.\n"
                                  "3. Отмена продления действует с конца оплаченного периода.\n";
constexpr const char* PrivacyText =
    "Политика конфиденциальности VPN Lindra\n\n"
    "Мы храним только e-mail, идентификатор устройства и сведения об оплате.\n"
    "История посещений не собирается.\n";

// JSON null stands for an account that never had a subscription; otherwise the value is the end in
// seconds since the epoch, which may lie in the past.
Json untilJson(const Account& account) {
    return account.subscriptionUntil ? Json(*account.subscriptionUntil) : Json(nullptr);
}

} // namespace

std::optional<QString> validEmail(const Json& body) {
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    const QString email = json::textOrNone(body, "email").value_or(QString()).trimmed().toLower();
    // contains() has to come first: operator[] on a const object must not be given a missing key.
    if (!body.contains("email") || !body["email"].is_string() || !pattern.match(email).hasMatch())
        return std::nullopt;
    return email;
}

HttpReply invalidEmailReply() {
    const Json problem = {
        {"loc", {"body", "email"}}, {"msg", "value is not a valid email address"}, {"type", "value_error"}};
    return HttpReply::json(422, Json{{"detail", Json::array({problem})}});
}

// The state is held by reference, so it must outlive this object.
ApiRoutes::ApiRoutes(BackendState& state, QString publicBase, QString vlessHost)
    : _state(state), _publicBase(std::move(publicBase)), _vlessHost(std::move(vlessHost)) {}

std::optional<HttpReply> ApiRoutes::handle(const HttpRequest& request) {
    // The flag is true for the one path that goes on with an id, which paymentStatus cuts off. The
    // array size is part of the type, so a new route needs the count raised too.
    static const std::array<Route<ApiRoutes>, 11> routes{{
        {"POST", "/api/auth/login", false, &ApiRoutes::login},
        {"POST", "/api/auth/logout", false, &ApiRoutes::logout},
        {"GET", "/api/auth/me", false, &ApiRoutes::me},
        {"GET", "/api/vpn/config", false, &ApiRoutes::vpnConfig},
        {"POST", "/api/subscription/cancel", false, &ApiRoutes::cancelSubscription},
        {"GET", "/api/public/info", false, &ApiRoutes::publicInfo},
        {"GET", "/api/public/terms", false, &ApiRoutes::terms},
        {"GET", "/api/public/privacy", false, &ApiRoutes::privacy},
        {"POST", "/api/payments/create", false, &ApiRoutes::createPayment},
        {"GET", "/api/payments/status/", true, &ApiRoutes::paymentStatus},
        {"GET", "/api/referral/me", false, &ApiRoutes::referralMe},
    }};
    // None means "not an API path" and leaves the request to the caller; an unmatched path under
    // "/api/" gets a JSON 404 below instead.
    if (!request.path.startsWith(QStringLiteral("/api/")))
        return std::nullopt;
    return dispatch(this, routes, request).value_or(HttpReply::detail(404, QStringLiteral("Not Found")));
}

HttpReply ApiRoutes::login(const HttpRequest& request) {
    const std::optional<Json> body = request.jsonObject();
    if (!body)
        return HttpReply::json(422, Json{{"detail", Json::array({Json{{"msg", "Invalid JSON body"}}})}});
    const std::optional<QString> email = validEmail(*body);
    if (!email)
        return invalidEmailReply();
    const QString deviceId = json::textOrNone(*body, "device_id").value_or(QString()).trimmed();
    if (deviceId.isEmpty())
        return HttpReply::detail(400, QStringLiteral("device_required"));
    const QString previousDeviceId = json::textOrNone(*body, "previous_device_id").value_or(QString());

    Account* account = _state.account(*email);
    if (account && account->blocked)
        return HttpReply::detail(403, Blocked);
    // Unknown and expired accounts get the same 200 answer with no token. This comes before the
    // device check, so an expired account used from another device is asked to pay rather than
    // told "device_in_use".
    if (!account || !_state.isActive(*account)) {
        return HttpReply::json(200, Json{{"status", "needs_payment"},
                                         {"message", "Подписка не активна: оплатите доступ"},
                                         {"email", json::str(*email)}});
    }
    // An account with no device yet takes the first one that signs in. Once bound to A, a sign-in
    // from B succeeds only with previous_device_id A; with none, or with C, it is refused.
    if (!account->deviceId.isEmpty() && account->deviceId != deviceId) {
        if (previousDeviceId.isEmpty() || previousDeviceId != account->deviceId)
            return HttpReply::detail(403, DeviceInUse);
        // The same computer under a new identifier: sessions of the old one end.
        for (auto it = _state.sessions.begin(); it != _state.sessions.end();) {
            if (it->second.email == account->email) {
                // Copied before the erase, which invalidates the iterator. Listing the token as
                // revoked lets authenticate answer "Token revoked" instead of "Invalid token".
                _state.revokedTokens.insert(it->first);
                it = _state.sessions.erase(it);
            } else {
                // erase() has already returned the next entry, so only the branch that keeps a
                // session steps forward.
                ++it;
            }
        }
    }
    // Signing in again from the same device revokes nothing: the earlier tokens go on working
    // beside the new one.
    account->deviceId = deviceId;
    const QString token = secrets::token();
    _state.sessions[token] = {account->email, deviceId};
    _state.commit();
    writeStdoutLine(
        QStringLiteral("MOCK_BACKEND_LOGIN email=%1 token=%2").arg(account->email, secrets::redacted(token)));
    return HttpReply::json(200, Json{{"status", "ok"},
                                     {"token", json::str(token)},
                                     {"email", json::str(account->email)},
                                     {"subscription_until", untilJson(*account)}});
}

// On success the pointer leads into the state itself, so a handler's changes through it are real
// and need only a commit(). Token problems give 401, a missing device header 400, and a blocked
// account or another device 403.
std::variant<Account*, HttpReply> ApiRoutes::authenticate(const HttpRequest& request) {
    // "Bearer " is 7 characters long, so a header of that size carries no token.
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer ") || authorization.size() <= 7)
        return HttpReply::detail(401, QStringLiteral("Missing token"));
    const QString token = QString::fromLatin1(authorization.mid(7)).trimmed();
    if (_state.revokedTokens.contains(token))
        return HttpReply::detail(401, QStringLiteral("Token revoked"));
    const auto session = _state.sessions.find(token);
    if (session == _state.sessions.end())
        return HttpReply::detail(401, QStringLiteral("Invalid token"));
    const QString deviceId = QString::fromUtf8(request.header("X-Device-Id")).trimmed();
    if (deviceId.isEmpty())
        return HttpReply::detail(400, QStringLiteral("device_required"));
    Account* account = _state.account(session->second.email);
    if (!account)
        return HttpReply::detail(401, QStringLiteral("Invalid token"));
    if (account->blocked)
        return HttpReply::detail(403, Blocked);
    // Compared with the account's present device, not the one noted in the session, so a new
    // binding takes effect at once.
    if (account->deviceId != deviceId)
        return HttpReply::detail(403, DeviceInUse);
    return account;
}

// Works without authenticate, so a blocked account, or a request with no device header, can still
// end its session.
HttpReply ApiRoutes::logout(const HttpRequest& request) {
    const QByteArray authorization = request.header("Authorization");
    const QString token = QString::fromLatin1(authorization.mid(7)).trimmed();
    // erase() both tests and removes: a count of 0 means there was no such session. The prefix
    // test stands first so that a malformed header erases nothing.
    if (!authorization.startsWith("Bearer ") || _state.sessions.erase(token) == 0)
        return HttpReply::detail(401, QStringLiteral("Invalid token"));
    _state.commit();
    return HttpReply::json(200, Json{{"ok", true}});
}

HttpReply ApiRoutes::me(const HttpRequest& request) {
    auto who = authenticate(request);
    if (auto* refusal = std::get_if<HttpReply>(&who))
        return *refusal;
    const Account& account = *std::get<Account*>(who);
    return HttpReply::json(200, Json{{"email", json::str(account.email)},
                                     {"subscription_until", untilJson(account)},
                                     {"cancel_at_period_end", account.cancelAtPeriodEnd},
                                     {"is_admin", account.isAdmin},
                                     {"active", _state.isActive(account)},
                                     {"referral_code", json::str(account.referralCode)}});
}

HttpReply ApiRoutes::vpnConfig(const HttpRequest& request) {
    auto who = authenticate(request);
    if (auto* refusal = std::get_if<HttpReply>(&who))
        return *refusal;
    const Account& account = *std::get<Account*>(who);
    // An expired account still passes authenticate and can read its profile, but gets no link.
    if (!_state.isActive(account))
        return HttpReply::detail(403, QStringLiteral("Подписка не активна"));
    // %2 occurs twice, so the same host serves as the address and as the TLS server name.
    const QString link =
        QStringLiteral("vless://%1@%2:9443?encryption=none&security=tls&sni=%2&type=tcp&fp=chrome#VpnLindra")
            .arg(account.vlessUuid, _vlessHost);
    return HttpReply::json(200, Json{{"vless_link", json::str(link)}});
}

HttpReply ApiRoutes::cancelSubscription(const HttpRequest& request) {
    auto who = authenticate(request);
    if (auto* refusal = std::get_if<HttpReply>(&who))
        return *refusal;
    Account& account = *std::get<Account*>(who);
    if (!_state.isActive(account))
        return HttpReply::detail(400, QStringLiteral("Нет активной подписки"));
    // Only the flag changes: subscriptionUntil stays, so access lasts to the end of the period.
    // Cancelling twice gives the same answer, and markPaid clears the flag.
    account.cancelAtPeriodEnd = true;
    _state.commit();
    return HttpReply::json(
        200, Json{{"ok", true}, {"cancel_at_period_end", true}, {"subscription_until", untilJson(account)}});
}

HttpReply ApiRoutes::publicInfo(const HttpRequest&) {
    return HttpReply::json(200, _state.publicInfo);
}

HttpReply ApiRoutes::terms(const HttpRequest&) {
    return HttpReply::text(200, TermsText, "text/plain; charset=utf-8");
}

HttpReply ApiRoutes::privacy(const HttpRequest&) {
    return HttpReply::text(200, PrivacyText, "text/plain; charset=utf-8");
}
