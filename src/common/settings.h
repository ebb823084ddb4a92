#pragma once

#include <QString>

// Product settings fixed when the application is built (config/settings.cmake). A development
// build may override them from the JSON file named by VPNLINDRA_SETTINGS_FILE, whose keys are the
// field names below ("VpnServerIp", "ApiCertSha256", ...); a release build has no override path.
struct Settings {
    QString VpnServerIp;
    QString ExpectedExitIp;
    QString WildcardDnsSuffix;
    QString ApiCertSha256;
    QString IpEchoService;
    QString DnsProbeHost;
    QString GeoCountryService;
    QString XrayReleaseUrl;
    QString DownloadMirrorPrefix;
    QString XrayArchiveSha256;

    // `VpnServerIp` under `WildcardDnsSuffix`: the API's and the tunnel's host name.
    QString ApiHost() const { return VpnServerIp + QLatin1Char('.') + WildcardDnsSuffix; }
    // "https://" + ApiHost + ":9443"
    QString ApiBaseUrl() const { return QStringLiteral("https://") + ApiHost() + QStringLiteral(":9443"); }

    static Settings builtIn();
};

// The process-wide settings: the built-in values with any development overrides applied, read once.
const Settings& appSettings();

// Applies the development overrides to `settings` (does nothing in a release build). Returns a
// description of a problem with the override file, or an empty text.
QString applySettingOverrides(Settings& settings);
