#pragma once

#include "common/json.h"

#include <QNetworkProxy>
#include <QString>

#include <optional>

// The user name and password of the core's local proxy inbounds: new for every run of the core, so
// that no other program, session or user of the machine can use the proxy.
struct ProxyCredentials {
    QString user;
    QString password;

    // Fresh random credentials from the system's secure source.
    static ProxyCredentials random();
    // Those of the "http" inbound of a core configuration; none when it asks for none.
    static std::optional<ProxyCredentials> ofConfig(const Json& config);
    // Those of the configuration file at `path`; none when it is missing, too large or not JSON.
    static std::optional<ProxyCredentials> ofConfigFile(const QString& path);
    // The inbound settings' "accounts" value that asks for them.
    Json accounts() const;

    friend bool operator==(const ProxyCredentials&, const ProxyCredentials&) = default;
};

// The HTTP proxy at 127.0.0.1:`port`. With credentials, every request carries them from the start:
// the core closes the connection after its 407 answer, where Qt would ask again on the same one.
QNetworkProxy localHttpProxy(quint16 port, const std::optional<ProxyCredentials>& credentials);
