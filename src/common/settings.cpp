/*
 * Builds the settings from compile-time macros and, on first use, lets overrides change them
 * before they become constant for the whole process.
 */
#include "common/settings.h"

#include "common/settings_values.h"

#include <QDebug>

Settings Settings::builtIn() {
    // Filled by position, so the order must match the fields in Settings; all are strings, and a
    // swap would still compile.
    return Settings{
        QStringLiteral(VPNLINDRA_VPN_SERVER_IP),          QStringLiteral(VPNLINDRA_EXPECTED_EXIT_IP),
        QStringLiteral(VPNLINDRA_WILDCARD_DNS_SUFFIX),    QStringLiteral(VPNLINDRA_API_CERT_SHA256),
        QStringLiteral(VPNLINDRA_IP_ECHO_SERVICE),        QStringLiteral(VPNLINDRA_DNS_PROBE_HOST),
        QStringLiteral(VPNLINDRA_GEO_COUNTRY_SERVICE),    QStringLiteral(VPNLINDRA_XRAY_RELEASE_URL),
        QStringLiteral(VPNLINDRA_DOWNLOAD_MIRROR_PREFIX), QStringLiteral(VPNLINDRA_XRAY_ARCHIVE_SHA256),
    };
}

const Settings& appSettings() {
    static const Settings settings = [] {
        Settings loaded = Settings::builtIn();
        const QString problem = applySettingOverrides(loaded);
        // A problem is only logged, and start-up continues.
        if (!problem.isEmpty())
            qWarning().noquote() << "settings overrides ignored:" << problem;
        return loaded;
    }();
    return settings;
}
