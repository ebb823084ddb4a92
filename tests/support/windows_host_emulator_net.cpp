// The route, adapter and elevation scripts of the data plane, and its probes' scripts, known by their
// exact texts, and answered from the emulator's model.

#include "support/windows_host_emulator.h"

#include <QFile>
#include <QRegularExpression>

namespace {

using Slots = WindowsHostEmulator::Slots;
using Route = WindowsHostEmulator::Route;

// PowerShell's -match and -notmatch: a regular expression, letter case ignored. Only the model's
// own names are matched here, never the script text.
bool psMatch(const QString& text, const QString& pattern) {
    // The match is unanchored, as in PowerShell, so a pattern hits anywhere in the text: "tap"
    // matches "My TAP 2". An empty text matches none of the name patterns used here.
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption).match(text).hasMatch();
}

ProcessResult ok(const QString& out = QString()) {
    return ProcessResult{0, out, QString()};
}

// Adjacent literals join into one line, so the spaces at their ends belong to the script text. The
// handler uplink reads the path slot to learn where the answer goes; the script prints nothing and
// writes a file without a byte order mark.
const QString kUplinkScript = QStringLiteral(
    "$ex='outline|tap|tun|wintun|VpnLindra|korvo|Loopback|vEthernet|Hyper-V|WSL|Docker|VirtualBox|VMware|"
    "Hamachi|ZeroTier|Tailscale'; $row = Get-NetRoute -DestinationPrefix '0.0.0.0/0' -ErrorAction "
    "SilentlyContinue | Where-Object { $_.NextHop -and $_.NextHop -ne '0.0.0.0' -and $_.InterfaceAlias "
    "-notmatch $ex } | Sort-Object RouteMetric,InterfaceMetric | Select-Object -First 1; if (-not $row) { "
    "exit "
    "1 }; $name = (Get-NetAdapter -InterfaceIndex $row.InterfaceIndex -ErrorAction Stop).Name; $line = "
    "'{0}|{1}|{2}' -f $name,$row.NextHop,$row.InterfaceIndex; $utf8 = New-Object System.Text.UTF8Encoding "
    "$false; [IO.File]::WriteAllText('<<path:quoted>>', $line, $utf8)");

// Two attempts in order: New-NetRoute with its errors silenced, then route.exe only if no route
// for the prefix can be found. The handler takes gateway and ifIndex from the slots, but the
// server address from the model.
const QString kInstallBypassScript = QStringLiteral(
    "New-NetRoute -DestinationPrefix '<<VpnServerIp>>/32' -NextHop '<<gateway:ipv4>>' -InterfaceIndex "
    "<<ifIndex:int>> -RouteMetric 1 -PolicyStore ActiveStore -ErrorAction SilentlyContinue | Out-Null; if "
    "(-not (Get-NetRoute "
    "-DestinationPrefix '<<VpnServerIp>>/32' -ErrorAction SilentlyContinue)) { & "
    "'C:\\Windows\\System32\\route.exe' add <<VpnServerIp>> mask 255.255.255.255 <<gateway:ipv4>> metric 1 "
    "if "
    "<<ifIndex:int>> }");

// Removes the route from both the active and the persistent store, which is why removeBypass has
// to edit two lists.
const QString kRemoveBypassScript = QStringLiteral(
    "Remove-NetRoute -DestinationPrefix '<<VpnServerIp>>/32' -PolicyStore ActiveStore -Confirm:$false "
    "-ErrorAction SilentlyContinue; Remove-NetRoute -DestinationPrefix '<<VpnServerIp>>/32' -PolicyStore "
    "PersistentStore -Confirm:$false -ErrorAction SilentlyContinue; & 'C:\\Windows\\System32\\route.exe' "
    "delete <<VpnServerIp>> >$null 2>&1");

const QString kConflictScript = QStringLiteral(
    "Get-NetRoute -DestinationPrefix '0.0.0.0/1','128.0.0.0/1' -ErrorAction SilentlyContinue | Where-Object "
    "{ "
    "$_.InterfaceAlias -match 'outline|tap|korvo|wintun|VpnLindra' } | Measure-Object | Select-Object "
    "-ExpandProperty Count");

const QString kAdminScript = QStringLiteral(
    "([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent()).IsInRole("
    "[Security.Principal.WindowsBuiltInRole]::Administrator)");

// The name is compared whole with -eq while the description is searched with -match; legacyRoutes
// keeps that difference.
const QString kLegacyRoutesScript = QStringLiteral(
    "Get-NetAdapter -ErrorAction SilentlyContinue |\n"
    "Where-Object { $_.Name -eq 'VpnLindra' -or $_.InterfaceDescription -match 'Xray Tunnel|Wintun' } |\n"
    "ForEach-Object {\n"
    "  Get-NetRoute -InterfaceIndex $_.ifIndex -ErrorAction SilentlyContinue |\n"
    "  Where-Object { $_.DestinationPrefix -in @('0.0.0.0/1','128.0.0.0/1','0.0.0.0/0') } |\n"
    "  Remove-NetRoute -Confirm:$false -ErrorAction SilentlyContinue\n"
    "}");

// Unlike the legacy script, this one searches the adapter name as a pattern too, drops every route
// on the adapter and resets its DNS servers. The adapter itself stays.
const QString kTunResidueScript = QStringLiteral(
    "$ex = 'VpnLindra|Xray Tunnel|Wintun'\n"
    "Get-NetAdapter -ErrorAction SilentlyContinue |\n"
    "Where-Object { $_.Name -match $ex -or $_.InterfaceDescription -match $ex } |\n"
    "ForEach-Object {\n"
    "  $ix = $_.ifIndex\n"
    "  Get-NetRoute -InterfaceIndex $ix -ErrorAction SilentlyContinue |\n"
    "  Remove-NetRoute -Confirm:$false -ErrorAction SilentlyContinue\n"
    "  Set-DnsClientServerAddress -InterfaceIndex $ix -ResetServerAddresses -ErrorAction SilentlyContinue\n"
    "}");

// The @(...) around each query makes Count a number even for no route or a single one. The address
// is looked up only when the adapter is up, so that field can be empty while the four separators
// remain.
const QString kDataplaneStateScript = QStringLiteral(
    "$ad = Get-NetAdapter -Name 'VpnLindra' -ErrorAction SilentlyContinue\n"
    "$tunUp = [bool]($ad -and $ad.Status -eq 'Up')\n"
    "$ip = ''\n"
    "if ($tunUp) {\n"
    "  $a = Get-NetIPAddress -InterfaceAlias 'VpnLindra' -AddressFamily IPv4 -ErrorAction SilentlyContinue "
    "|\n"
    "    Select-Object -First 1\n"
    "  if ($a) { $ip = '{0}/{1}' -f $a.IPAddress, $a.PrefixLength }\n"
    "}\n"
    "$r1 = @(Get-NetRoute -DestinationPrefix '0.0.0.0/1' -ErrorAction SilentlyContinue |\n"
    "  Where-Object { $_.InterfaceAlias -match 'VpnLindra' }).Count\n"
    "$r2 = @(Get-NetRoute -DestinationPrefix '128.0.0.0/1' -ErrorAction SilentlyContinue |\n"
    "  Where-Object { $_.InterfaceAlias -match 'VpnLindra' }).Count\n"
    "$by = @(Get-NetRoute -DestinationPrefix '<<VpnServerIp>>/32' -ErrorAction SilentlyContinue).Count\n"
    "Write-Output ('{0}|{1}|{2}|{3}|{4}' -f $tunUp, $ip, $r1, $r2, $by)");

// Must stay equal to $ex in kUplinkScript. The script text is only recognised, not run, so this
// copy is what really filters the routes in uplink.
const QString kUplinkExclusions = QStringLiteral(
    "outline|tap|tun|wintun|VpnLindra|korvo|Loopback|vEthernet|Hyper-V|WSL|Docker|VirtualBox|VMware|Hamachi|"
    "ZeroTier|Tailscale");

// Follows the script's pipeline on the model: filter the default routes, sort them, take the
// first, resolve its adapter name and write the line to the requested file. Each failure returns
// exit code 1.
ProcessResult uplink(WindowsHostEmulator& host, const Slots& values) {
    QList<Route> candidates;
    for (const Route& route : host.routes) {
        if (route.prefix == QLatin1String("0.0.0.0/0") && !route.nextHop.isEmpty() &&
            route.nextHop != QLatin1String("0.0.0.0") &&
            !psMatch(host.aliasOf(route.ifIndex), kUplinkExclusions))
            candidates << route;
    }
    // The metrics are compared in turn, not summed: (5, 50) comes before (25, 5), and the
    // interface metric decides only between equal route metrics. A stable sort keeps full ties in
    // the order of host.routes, so the answer is repeatable.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Route& a, const Route& b) {
        return std::pair(a.routeMetric, a.interfaceMetric) < std::pair(b.routeMetric, b.interfaceMetric);
    });
    // Must come before first(), which needs a non-empty list. The output file is not touched here,
    // so whatever an earlier run wrote remains.
    if (candidates.isEmpty())
        return ProcessResult{1, QString(), QString()};
    const Route& row = candidates.first();
    const QString name = host.aliasOf(row.ifIndex);
    // The best route points at an interface the model has no adapter for. The script stops there
    // because of -ErrorAction Stop; it does not try the next candidate.
    if (name.isEmpty())
        return ProcessResult{1, QString(),
                             QStringLiteral("Get-NetAdapter : No MSFT_NetAdapter objects found with property "
                                            "'InterfaceIndex' equal to '%1'.")
                                 .arg(row.ifIndex)};
    // Truncating replaces older content completely, as WriteAllText does, so a shorter line leaves
    // no tail of a longer one.
    QFile file(values.value(QStringLiteral("path")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return ProcessResult{
            1, QString(),
            QStringLiteral("Exception calling \"WriteAllText\" with \"3\" argument(s): \"%1\"")
                .arg(file.errorString())};
    file.write(QStringLiteral("%1|%2|%3").arg(name, row.nextHop).arg(row.ifIndex).toUtf8());
    return ok();
}

// Success depends on the state afterwards, not on whether this call added anything. Installing the
// same route twice leaves one entry and succeeds both times; another gateway for the same prefix
// adds a second entry.
ProcessResult installBypass(WindowsHostEmulator& host, const Slots& values) {
    const QString prefix = host.vpnServerIp + QStringLiteral("/32");
    const QString gateway = values.value(QStringLiteral("gateway"));
    const qint64 ifIndex = values.value(QStringLiteral("ifIndex")).toLongLong();
    const bool adapterExists = !host.aliasOf(ifIndex).isEmpty();
    // A route's identity here is prefix, next hop and interface. The metric is left out, so an
    // existing route with another metric still counts as the same and keeps its metric.
    const bool same = std::any_of(host.routes.begin(), host.routes.end(), [&](const Route& route) {
        return route.prefix == prefix && route.nextHop == gateway && route.ifIndex == ifIndex;
    });
    // New-NetRoute adds the route to the active store unless that very route exists; "route add"
    // (not persistent either) runs only when no
    // route for the prefix exists afterwards, and fails on an interface that does not exist.
    if (adapterExists && !same)
        host.routes << Route{prefix, gateway, ifIndex, 1, 0};
    // Reached with no route only when the adapter is missing and no earlier route to the prefix
    // exists. If an older one does exist, even through another gateway, the script skips route.exe
    // and the call succeeds.
    if (host.routesTo(prefix).isEmpty())
        return ProcessResult{
            1, QStringLiteral(" The route addition failed: The system cannot find the file specified.\r\n"),
            QString()};
    return ok();
}

// The exit code is 1 whether or not a route was removed, so it tells a caller nothing about the
// outcome; the route lists do.
ProcessResult removeBypass(WindowsHostEmulator& host, const Slots&) {
    const QString prefix = host.vpnServerIp + QStringLiteral("/32");
    // Matches on the prefix alone, so bypass routes through any gateway or interface go together.
    host.routes.removeIf([&prefix](const Route& route) { return route.prefix == prefix; });
    host.persistentRoutes.removeIf([&prefix](const Route& route) { return route.prefix == prefix; });
    // "route delete" then finds nothing left and fails; its output goes to $null.
    return ProcessResult{1, QString(), QString()};
}

// Counts routes, not adapters: one tunnel holding both half-range routes gives 2. A route on an
// unknown interface has an empty alias and is not counted.
ProcessResult conflictCount(WindowsHostEmulator& host, const Slots&) {
    const auto count = std::count_if(host.routes.begin(), host.routes.end(), [&host](const Route& route) {
        return (route.prefix == QLatin1String("0.0.0.0/1") || route.prefix == QLatin1String("128.0.0.0/1")) &&
               psMatch(host.aliasOf(route.ifIndex), QStringLiteral("outline|tap|korvo|wintun|VpnLindra"));
    });
    return ok(QStringLiteral("%1\r\n").arg(count));
}

ProcessResult adminCheck(WindowsHostEmulator& host, const Slots&) {
    return ok(host.elevated ? QStringLiteral("True\r\n") : QStringLiteral("False\r\n"));
}

// Removes only the capturing prefixes from matching adapters, so a bypass route or a subnet route
// on the same adapter survives.
ProcessResult legacyRoutes(WindowsHostEmulator& host, const Slots&) {
    const QStringList captured{QStringLiteral("0.0.0.0/1"), QStringLiteral("128.0.0.0/1"),
                               QStringLiteral("0.0.0.0/0")};
    for (const WindowsHostEmulator::Adapter& adapter : host.adapters) {
        // Either test is enough. An adapter named "VpnLindra 2" fails the whole-name comparison
        // but is still taken if its description contains "Wintun".
        if (adapter.name.compare(QLatin1String("VpnLindra"), Qt::CaseInsensitive) != 0 &&
            !psMatch(adapter.description, QStringLiteral("Xray Tunnel|Wintun")))
            continue;
        host.routes.removeIf([&](const Route& route) {
            return route.ifIndex == adapter.ifIndex && captured.contains(route.prefix);
        });
    }
    return ok();
}

// Broader than legacyRoutes: any route on a matching adapter goes, whatever its prefix. With no
// matching adapter nothing changes and the call still succeeds, so it can be repeated.
ProcessResult tunResidue(WindowsHostEmulator& host, const Slots&) {
    const QString pattern = QStringLiteral("VpnLindra|Xray Tunnel|Wintun");
    // Taken by non-const reference because the DNS list is cleared in the model itself; a copy
    // would lose that change.
    for (WindowsHostEmulator::Adapter& adapter : host.adapters) {
        if (!psMatch(adapter.name, pattern) && !psMatch(adapter.description, pattern))
            continue;
        host.routes.removeIf([&adapter](const Route& route) { return route.ifIndex == adapter.ifIndex; });
        adapter.dnsServers.clear();
    }
    return ok();
}

// Builds the five fields in the script's order: tunnel up, address, the two half-range counts and
// the bypass count.
ProcessResult dataplaneState(WindowsHostEmulator& host, const Slots&) {
    bool tunUp = false;
    QString ip;
    for (const WindowsHostEmulator::Adapter& adapter : host.adapters) {
        // An adapter that exists but is not "Up" is reported as down, and its address is left out
        // even if the model holds one.
        if (adapter.name.compare(QLatin1String("VpnLindra"), Qt::CaseInsensitive) == 0 &&
            adapter.status == QLatin1String("Up")) {
            tunUp = true;
            ip = adapter.ipv4;
        }
    }
    // Counts by alias pattern and not by the adapter's status, so routes left on a tunnel that is
    // down still show up.
    const auto onTunnel = [&host](const QString& prefix) {
        return std::count_if(host.routes.begin(), host.routes.end(), [&](const Route& route) {
            return route.prefix == prefix &&
                   psMatch(host.aliasOf(route.ifIndex), QStringLiteral("VpnLindra"));
        });
    };
    // With the tunnel down, no half-range routes and one bypass route the line is "False||0|0|1".
    // The bypass count covers every interface, as the script does not filter that query.
    return ok(QStringLiteral("%1|%2|%3|%4|%5\r\n")
                  .arg(tunUp ? QStringLiteral("True") : QStringLiteral("False"), ip)
                  .arg(onTunnel(QStringLiteral("0.0.0.0/1")))
                  .arg(onTunnel(QStringLiteral("128.0.0.0/1")))
                  .arg(host.routesTo(host.vpnServerIp + QStringLiteral("/32")).size()));
}

} // namespace

QList<WindowsHostEmulator::Route> WindowsHostEmulator::routesTo(const QString& prefix) const {
    QList<Route> found;
    for (const Route& route : routes)
        if (route.prefix == prefix)
            found << route;
    return found;
}

// An empty result stands for "no such adapter", and uplink and installBypass rely on that. An
// adapter with an empty name would therefore be treated as missing.
QString WindowsHostEmulator::aliasOf(qint64 ifIndex) const {
    for (const Adapter& adapter : adapters)
        if (adapter.ifIndex == ifIndex)
            return adapter.name;
    return {};
}

// Ties each script text to the function that imitates it. When a script changes, its handler has
// to change with it, since the handler never reads the script's logic.
void WindowsHostEmulator::registerNetworkScripts() {
    knowScript(QStringLiteral("physical uplink"), kUplinkScript, uplink);
    knowScript(QStringLiteral("install bypass route"), kInstallBypassScript, installBypass);
    knowScript(QStringLiteral("remove bypass route"), kRemoveBypassScript, removeBypass);
    knowScript(QStringLiteral("conflicting tunnel count"), kConflictScript, conflictCount);
    knowScript(QStringLiteral("administrator check"), kAdminScript, adminCheck);
    knowScript(QStringLiteral("remove legacy capture routes"), kLegacyRoutesScript, legacyRoutes);
    knowScript(QStringLiteral("tun residue cleanup"), kTunResidueScript, tunResidue);
    knowScript(QStringLiteral("data-plane state"), kDataplaneStateScript, dataplaneState);
}
