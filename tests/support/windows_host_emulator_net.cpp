// The route, adapter and elevation scripts of the data plane, answered from the emulator's model.

#include "support/windows_host_emulator.h"

#include <QFile>
#include <QRegularExpression>

namespace {

// PowerShell's -match and -notmatch ignore letter case.
bool matches(const QString& text, const QString& pattern) {
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption).match(text).hasMatch();
}

} // namespace

QList<WindowsHostEmulator::Route> WindowsHostEmulator::routesTo(const QString& prefix) const {
    QList<Route> found;
    for (const Route& route : routes)
        if (route.prefix == prefix)
            found << route;
    return found;
}

QString WindowsHostEmulator::aliasOf(qint64 ifIndex) const {
    for (const Adapter& adapter : adapters)
        if (adapter.ifIndex == ifIndex)
            return adapter.name;
    return {};
}

std::optional<ProcessResult> WindowsHostEmulator::networkScript(const QString& script) {
    static const QRegularExpression uplink(QStringLiteral(
        R"(^\$ex='((?:[^']|'')*)'; \$row = Get-NetRoute -DestinationPrefix '0\.0\.0\.0/0' .*WriteAllText\('((?:[^']|'')*)', \$line, \$utf8\)$)"));
    static const QRegularExpression install(QStringLiteral(
        R"(^New-NetRoute -DestinationPrefix '([^']+)' -NextHop '([^']+)' -InterfaceIndex (\d+) )"));
    static const QRegularExpression remove(
        QStringLiteral(R"(^Remove-NetRoute -DestinationPrefix '([^']+)' )"));

    if (const QRegularExpressionMatch m = uplink.match(script); m.hasMatch()) {
        const QString exclusions = powerShellUnquoted(m.captured(1));
        std::optional<Route> best;
        for (const Route& route : routes) {
            if (route.prefix != QLatin1String("0.0.0.0/0") || route.nextHop.isEmpty() ||
                route.nextHop == QLatin1String("0.0.0.0") || matches(aliasOf(route.ifIndex), exclusions))
                continue;
            if (!best || std::pair(route.routeMetric, route.interfaceMetric) <
                             std::pair(best->routeMetric, best->interfaceMetric))
                best = route;
        }
        if (!best)
            return ProcessResult{1, QString(), QString()};
        QFile file(powerShellUnquoted(m.captured(2)));
        if (!file.open(QIODevice::WriteOnly))
            return ProcessResult{1, QString(), file.errorString()};
        file.write(QStringLiteral("%1|%2|%3")
                       .arg(aliasOf(best->ifIndex), best->nextHop)
                       .arg(best->ifIndex)
                       .toUtf8());
        return ProcessResult{0, QString(), QString()};
    }
    if (const QRegularExpressionMatch m = install.match(script); m.hasMatch()) {
        if (routesTo(m.captured(1)).isEmpty())
            routes << Route{m.captured(1), m.captured(2), m.captured(3).toLongLong(), 1, 0};
        return ProcessResult{0, QString(), QString()};
    }
    if (const QRegularExpressionMatch m = remove.match(script); m.hasMatch()) {
        routes.removeIf([prefix = m.captured(1)](const Route& route) { return route.prefix == prefix; });
        return ProcessResult{0, QString(), QString()};
    }
    if (script.startsWith(QLatin1String("Get-NetRoute -DestinationPrefix '0.0.0.0/1','128.0.0.0/1'"))) {
        int count = 0;
        for (const Route& route : routes) {
            if ((route.prefix == QLatin1String("0.0.0.0/1") ||
                 route.prefix == QLatin1String("128.0.0.0/1")) &&
                matches(aliasOf(route.ifIndex), QStringLiteral("outline|tap|korvo|wintun|VpnLindra")))
                ++count;
        }
        return ProcessResult{0, QStringLiteral("%1\r\n").arg(count), QString()};
    }
    if (script.contains(QLatin1String("WindowsBuiltInRole]::Administrator")))
        return ProcessResult{0, elevated ? QStringLiteral("True\r\n") : QStringLiteral("False\r\n"),
                             QString()};
    if (script.startsWith(QLatin1String(
            "Get-NetAdapter -ErrorAction SilentlyContinue |\nWhere-Object { $_.Name -eq 'VpnLindra'"))) {
        for (const Adapter& adapter : adapters) {
            if (adapter.name.compare(QLatin1String("VpnLindra"), Qt::CaseInsensitive) != 0 &&
                !matches(adapter.description, QStringLiteral("Xray Tunnel|Wintun")))
                continue;
            routes.removeIf([&adapter](const Route& route) {
                return route.ifIndex == adapter.ifIndex &&
                       QStringList({"0.0.0.0/1", "128.0.0.0/1", "0.0.0.0/0"}).contains(route.prefix);
            });
        }
        return ProcessResult{0, QString(), QString()};
    }
    if (script.startsWith(QLatin1String("$ex = 'VpnLindra|Xray Tunnel|Wintun'\n"))) {
        const QString pattern = QStringLiteral("VpnLindra|Xray Tunnel|Wintun");
        for (Adapter& adapter : adapters) {
            if (!matches(adapter.name, pattern) && !matches(adapter.description, pattern))
                continue;
            routes.removeIf([&adapter](const Route& route) { return route.ifIndex == adapter.ifIndex; });
            adapter.dnsServers.clear();
        }
        return ProcessResult{0, QString(), QString()};
    }
    static const QRegularExpression dataplane(QStringLiteral(R"(-DestinationPrefix '([^'/]+)/32')"));
    if (script.startsWith(QLatin1String("$ad = Get-NetAdapter -Name 'VpnLindra'"))) {
        bool tunUp = false;
        QString ip;
        for (const Adapter& adapter : adapters) {
            if (adapter.name.compare(QLatin1String("VpnLindra"), Qt::CaseInsensitive) == 0 &&
                adapter.status == QLatin1String("Up")) {
                tunUp = true;
                ip = adapter.ipv4;
            }
        }
        const auto countOn = [this](const QString& prefix) {
            return std::count_if(routes.begin(), routes.end(), [&](const Route& route) {
                return route.prefix == prefix && matches(aliasOf(route.ifIndex), QStringLiteral("VpnLindra"));
            });
        };
        const QString bypassPrefix = dataplane.match(script).captured(1) + QStringLiteral("/32");
        return ProcessResult{0,
                             QStringLiteral("%1|%2|%3|%4|%5\r\n")
                                 .arg(tunUp ? QStringLiteral("True") : QStringLiteral("False"), ip)
                                 .arg(countOn(QStringLiteral("0.0.0.0/1")))
                                 .arg(countOn(QStringLiteral("128.0.0.0/1")))
                                 .arg(routesTo(bypassPrefix).size()),
                             QString()};
    }
    return std::nullopt;
}
