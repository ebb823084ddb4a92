/*
 * Makes the random login of the local proxy, writes it as the "accounts" entry of a configuration
 * and reads it back from one. accounts() and ofConfig() must keep the same "user" and "pass" keys.
 * localHttpProxy() turns the login into a header for clients. Reading gives nullopt for a
 * configuration without a usable login.
 */
#include "dataplane/proxy_credentials.h"

#include "common/errors.h"

#include <QFile>
#include <QRandomGenerator>

ProxyCredentials ProxyCredentials::random() {
    // Each byte becomes two hex digits, so the name has 12 after "vl-" and the password 48. Hex
    // contains no colon, which would split a Basic login wrongly.
    const auto token = [](int bytes) {
        QByteArray raw(bytes, Qt::Uninitialized);
        QRandomGenerator::system()->generate(raw.begin(), raw.end());
        return QString::fromLatin1(raw.toHex());
    };
    return {QStringLiteral("vl-") + token(6), token(24)};
}

std::optional<ProxyCredentials> ProxyCredentials::ofConfig(const Json& config) {
    if (!config.is_object() || !config.contains("inbounds") || !config.at("inbounds").is_array())
        return std::nullopt;
    for (const Json& inbound : config.at("inbounds")) {
        // The first inbound tagged "http" decides; if its login is incomplete, later ones are not
        // tried.
        if (!inbound.is_object() || inbound.value("tag", Json()) != "http")
            continue;
        const Json settings = inbound.value("settings", Json::object());
        const Json accounts =
            settings.is_object() ? settings.value("accounts", Json::array()) : Json::array();
        if (!accounts.is_array() || accounts.empty() || !accounts.front().is_object())
            return std::nullopt;
        const auto user = json::textOrNone(accounts.front(), "user");
        const auto password = json::textOrNone(accounts.front(), "pass");
        if (!user || !password)
            return std::nullopt;
        return ProxyCredentials{*user, *password};
    }
    return std::nullopt;
}

std::optional<ProxyCredentials> ProxyCredentials::ofConfigFile(const QString& path) {
    // A configuration the engine wrote is a few kilobytes; a larger file is not the engine's.
    constexpr qint64 kReadLimit = qint64{256} << 10;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kReadLimit)
        return std::nullopt;
    try {
        return ofConfig(json::parse(file.readAll()));
    } catch (const AppError&) {
        return std::nullopt;
    }
}

Json ProxyCredentials::accounts() const {
    return Json::array({Json{{"user", json::str(user)}, {"pass", json::str(password)}}});
}

QNetworkProxy localHttpProxy(quint16 port, const std::optional<ProxyCredentials>& credentials) {
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port);
    // Set as a raw header, the login goes out without waiting for the proxy to ask.
    if (credentials)
        proxy.setRawHeader(
            "Proxy-Authorization",
            "Basic " + (credentials->user + QLatin1Char(':') + credentials->password).toUtf8().toBase64());
    return proxy;
}
