// The stored session, the cached VPN link and the pending referral code. The two secrets live in
// the secure credential store under names that carry the product's prefix, because the Windows
// credential store keeps one flat namespace of names for every program of the user. A copy left by
// an older version under the bare name is moved on first read: from the preferences store always,
// from the secure store only where its names are ours alone (a bare name in a shared namespace may
// be another program's, and its value must never reach our backend).

#include "api/api_client.h"

#include "api/device_service.h"
#include "common/async.h"
#include "common/errors.h"
#include "common/logging.h"
#include "platform/key_value_store.h"

namespace {

// A secret's name in the secure store, and the bare name an older version used.
struct SecretName {
    QString name;
    QString legacy;
};

const SecretName kAuthToken{QStringLiteral("vpn_lindra/auth_token"), QStringLiteral("auth_token")};
const QString kAuthEmail = QStringLiteral("auth_email");
const SecretName kCachedVlessLink{QStringLiteral("vpn_lindra/cached_vless_link"),
                                  QStringLiteral("cached_vless_link")};
const QString kCachedVlessLinkEmail = QStringLiteral("cached_vless_link_email");
const QString kPendingReferralCode = QStringLiteral("pending_referral_code");

QCoro::Task<std::optional<QString>> moveSecret(ApiClient client, KeyValueStore& from, SecretName secret) {
    const std::optional<QString> legacy = co_await from.read(secret.legacy);
    if (!legacy || legacy->isEmpty())
        co_return std::nullopt;
    co_await client.secureStore().write(secret.name, *legacy);
    co_await from.remove(secret.legacy);
    co_return legacy;
}

QCoro::Task<std::optional<QString>> readSecure(ApiClient client, SecretName secret) {
    const std::optional<QString> stored = co_await client.secureStore().read(secret.name);
    if (stored && !stored->isEmpty())
        co_return stored;
    if (!client.secureStore().namesAreShared()) {
        const std::optional<QString> moved = co_await moveSecret(client, client.secureStore(), secret);
        if (moved)
            co_return moved;
    }
    const std::optional<QString> moved = co_await moveSecret(client, client.preferences(), secret);
    if (moved)
        co_return moved;
    co_return stored;
}

// Drops every copy under the bare name that is certainly ours.
QCoro::Task<> removeLegacy(ApiClient client, SecretName secret) {
    if (!client.secureStore().namesAreShared())
        co_await client.secureStore().remove(secret.legacy);
    co_await client.preferences().remove(secret.legacy);
}

QCoro::Task<> writeSecure(ApiClient client, SecretName secret, QString value) {
    co_await client.secureStore().write(secret.name, value);
    co_await removeLegacy(client, secret);
}

QCoro::Task<> removeSecure(ApiClient client, SecretName secret) {
    co_await client.secureStore().remove(secret.name);
    co_await removeLegacy(client, secret);
}

QCoro::Task<std::optional<QString>> readPreference(ApiClient client, QString key) {
    co_return co_await client.preferences().read(key);
}

QCoro::Task<std::optional<QString>> cachedLinkFor(ApiClient client, QString email) {
    const std::optional<QString> link = co_await readSecure(client, kCachedVlessLink);
    const std::optional<QString> owner = co_await client.preferences().read(kCachedVlessLinkEmail);
    if (link && owner == email && link->startsWith(QLatin1String("vless://")))
        co_return link;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> tokenOf(ApiClient client) {
    try {
        const std::optional<QString> token =
            co_await async::withTimeout(readSecure(client, kAuthToken), client.timings().storeLimit);
        if (token && !token->isEmpty())
            co_return token;
    } catch (...) {
        // A store that fails or does not open in time means no session.
        qCDebug(vlApi).noquote() << "no token from the secure store:"
                                 << redact::secrets(failureText(std::current_exception()));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> emailOf(ApiClient client) {
    try {
        co_return co_await async::withTimeout(readPreference(client, kAuthEmail),
                                              client.timings().storeLimit);
    } catch (...) {
        // As for the token.
        qCDebug(vlApi).noquote() << "no e-mail from the preferences store:"
                                 << redact::secrets(failureText(std::current_exception()));
    }
    co_return std::nullopt;
}

QCoro::Task<> saveSessionOf(ApiClient client, QString token, QString email) {
    co_await writeSecure(client, kAuthToken, token);
    co_await client.preferences().write(kAuthEmail, email);
}

QCoro::Task<> clearSessionOf(ApiClient client) {
    co_await removeSecure(client, kAuthToken);
    co_await client.preferences().remove(kAuthEmail);
    co_await removeSecure(client, kCachedVlessLink);
    co_await client.preferences().remove(kCachedVlessLinkEmail);
}

QCoro::Task<> savePendingReferralCodeOf(ApiClient client, std::optional<QString> code) {
    if (code && !code->isEmpty())
        co_await client.preferences().write(kPendingReferralCode, *code);
    else
        co_await client.preferences().remove(kPendingReferralCode);
}

} // namespace

QCoro::Task<> ApiClient::saveSession(QString token, QString email) const {
    return saveSessionOf(*this, std::move(token), std::move(email));
}

QCoro::Task<> ApiClient::clearSession() const {
    return clearSessionOf(*this);
}

QCoro::Task<std::optional<QString>> ApiClient::getEmail() const {
    return emailOf(*this);
}

QCoro::Task<std::optional<QString>> ApiClient::getToken() const {
    return tokenOf(*this);
}

QCoro::Task<> ApiClient::savePendingReferralCode(std::optional<QString> code) const {
    return savePendingReferralCodeOf(*this, std::move(code));
}

QCoro::Task<std::optional<QString>> ApiClient::getPendingReferralCode() const {
    return readPreference(*this, kPendingReferralCode);
}

namespace api_client {

QCoro::Task<HeaderList> _authHeaders(ApiClient client) {
    const std::optional<QString> token = co_await client.getToken();
    if (!token)
        throw AppError::plain(QStringLiteral("Not authenticated"));
    const QString deviceId = co_await DeviceService::getDeviceId(client.preferences());
    co_return HeaderList{
        {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token},
        {QStringLiteral("Content-Type"), QStringLiteral("application/json")},
        {QStringLiteral("X-Device-Id"), deviceId},
    };
}

QCoro::Task<> _cacheVlessLink(ApiClient client, QString email, QString link) {
    try {
        co_await writeSecure(client, kCachedVlessLink, link);
        co_await client.preferences().write(kCachedVlessLinkEmail, email.trimmed().toLower());
    } catch (...) {
        // The cache is a convenience: a store that refuses it costs nothing but the next lookup.
        qCDebug(vlApi).noquote() << "VPN link not cached:"
                                 << redact::secrets(failureText(std::current_exception()));
    }
}

QCoro::Task<std::optional<QString>> _getCachedVlessLink(ApiClient client, std::optional<QString> email) {
    if (!email || email->isEmpty())
        co_return std::nullopt;
    try {
        co_return co_await async::withTimeout(cachedLinkFor(client, *email), client.timings().storeLimit);
    } catch (...) {
        // As for any other store lookup on the connect path.
        qCDebug(vlApi).noquote() << "no cached VPN link:"
                                 << redact::secrets(failureText(std::current_exception()));
    }
    co_return std::nullopt;
}

} // namespace api_client
