/*
 * Reads a JSON file named by an environment variable and copies the recognised keys over the
 * settings it is given. Every error return comes before the first assignment, so a reported
 * problem means the settings are unchanged.
 */
#include "common/settings.h"

#include "common/json.h"

#include <QFile>
#include <QProcessEnvironment>

#include <utility>

// Development builds only: tests and the local demo point the application at loopback servers.
QString applySettingOverrides(Settings& settings) {
    const QString path = qEnvironmentVariable("VPNLINDRA_SETTINGS_FILE");
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: %2").arg(path, file.errorString());
    // With exceptions turned off, malformed text yields a discarded value, which the object check
    // below also rejects.
    const Json doc = Json::parse(file.readAll().toStdString(), nullptr, false);
    if (!doc.is_object())
        return QStringLiteral("%1: not a JSON object").arg(path);

    // Pairs each key with a pointer to its member, so one loop serves all fields.
    const std::pair<const char*, QString Settings::*> fields[] = {
        {"VpnServerIp", &Settings::VpnServerIp},
        {"ExpectedExitIp", &Settings::ExpectedExitIp},
        {"WildcardDnsSuffix", &Settings::WildcardDnsSuffix},
        {"ApiCertSha256", &Settings::ApiCertSha256},
        {"IpEchoService", &Settings::IpEchoService},
        {"DnsProbeHost", &Settings::DnsProbeHost},
        {"GeoCountryService", &Settings::GeoCountryService},
        {"XrayReleaseUrl", &Settings::XrayReleaseUrl},
        {"DownloadMirrorPrefix", &Settings::DownloadMirrorPrefix},
        {"XrayArchiveSha256", &Settings::XrayArchiveSha256},
    };
    for (const auto& [key, field] : fields) {
        // A missing key, null, array or object keeps the built-in value; a number or boolean is
        // stored as its JSON text.
        if (const auto value = json::textOrNone(doc, key))
            settings.*field = *value;
    }
    return {};
}
