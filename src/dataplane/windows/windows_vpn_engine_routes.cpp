// Routes, the physical uplink and host checks: every one a PowerShell script under a time limit,
// none of them failing (a broken check gives none or false, a removal is ignored).

#include "dataplane/windows/windows_vpn_engine.h"

#include "common/errors.h"
#include "common/paths.h"

#include <QFile>
#include <QRegularExpression>

namespace {

const QString kUplinkExclusions = QStringLiteral(
    "outline|tap|tun|wintun|VpnLindra|korvo|Loopback|vEthernet|Hyper-V|WSL|Docker|VirtualBox|VMware|Hamachi|"
    "ZeroTier|Tailscale");

const QString kUplinkScript = QStringLiteral(
    "$ex='%1'; $row = Get-NetRoute -DestinationPrefix '0.0.0.0/0' -ErrorAction SilentlyContinue | "
    "Where-Object { "
    "$_.NextHop -and $_.NextHop -ne '0.0.0.0' -and $_.InterfaceAlias -notmatch $ex } | Sort-Object "
    "RouteMetric,InterfaceMetric | Select-Object -First 1; if (-not $row) { exit 1 }; $name = "
    "(Get-NetAdapter "
    "-InterfaceIndex $row.InterfaceIndex -ErrorAction Stop).Name; $line = '{0}|{1}|{2}' -f "
    "$name,$row.NextHop,$row.InterfaceIndex; $utf8 = New-Object System.Text.UTF8Encoding $false; "
    "[IO.File]::WriteAllText(%2, $line, $utf8)");

const QString kInstallBypassScript = QStringLiteral(
    "New-NetRoute -DestinationPrefix '%1/32' -NextHop '%2' -InterfaceIndex %3 -RouteMetric 1 -PolicyStore "
    "ActiveStore -ErrorAction SilentlyContinue | Out-Null; if (-not (Get-NetRoute -DestinationPrefix '%1/32' "
    "-ErrorAction "
    "SilentlyContinue)) { & %4 add %1 mask 255.255.255.255 %2 metric 1 if %3 }");

// The bypass route lives in the active store only (a crash or a power loss cannot leave it for the
// next start); an older run may have left one in the persistent store as well, so both are cleared.
const QString kRemoveBypassScript = QStringLiteral(
    "Remove-NetRoute -DestinationPrefix '%1/32' -PolicyStore ActiveStore -Confirm:$false -ErrorAction "
    "SilentlyContinue; Remove-NetRoute -DestinationPrefix '%1/32' -PolicyStore PersistentStore "
    "-Confirm:$false "
    "-ErrorAction SilentlyContinue; & %2 delete %1 >$null 2>&1");

const QString kConflictScript = QStringLiteral(
    "Get-NetRoute -DestinationPrefix '0.0.0.0/1','128.0.0.0/1' -ErrorAction SilentlyContinue | Where-Object "
    "{ "
    "$_.InterfaceAlias -match 'outline|tap|korvo|wintun|VpnLindra' } | Measure-Object | Select-Object "
    "-ExpandProperty Count");

const QString kAdminScript = QStringLiteral("([Security.Principal.WindowsPrincipal][Security.Principal."
                                            "WindowsIdentity]::GetCurrent()).IsInRole([Security."
                                            "Principal.WindowsBuiltInRole]::Administrator)");

const QString kLegacyRoutesScript = QStringLiteral(R"(Get-NetAdapter -ErrorAction SilentlyContinue |
Where-Object { $_.Name -eq 'VpnLindra' -or $_.InterfaceDescription -match 'Xray Tunnel|Wintun' } |
ForEach-Object {
  Get-NetRoute -InterfaceIndex $_.ifIndex -ErrorAction SilentlyContinue |
  Where-Object { $_.DestinationPrefix -in @('0.0.0.0/1','128.0.0.0/1','0.0.0.0/0') } |
  Remove-NetRoute -Confirm:$false -ErrorAction SilentlyContinue
})");

const QString kTunResidueScript = QStringLiteral(R"($ex = 'VpnLindra|Xray Tunnel|Wintun'
Get-NetAdapter -ErrorAction SilentlyContinue |
Where-Object { $_.Name -match $ex -or $_.InterfaceDescription -match $ex } |
ForEach-Object {
  $ix = $_.ifIndex
  Get-NetRoute -InterfaceIndex $ix -ErrorAction SilentlyContinue |
  Remove-NetRoute -Confirm:$false -ErrorAction SilentlyContinue
  Set-DnsClientServerAddress -InterfaceIndex $ix -ResetServerAddresses -ErrorAction SilentlyContinue
})");

} // namespace

QString WindowsVpnEngine::powerShellQuoted(const QString& text) {
    // PowerShell ends a single-quoted string at the typographic quotes U+2018 to U+201B as well as at
    // the apostrophe, and reads each of them doubled as the character itself.
    QString doubled;
    doubled.reserve(text.size() + 2);
    doubled += QLatin1Char('\'');
    for (const QChar c : text) {
        doubled += c;
        if (c == QLatin1Char('\'') || (c.unicode() >= 0x2018 && c.unicode() <= 0x201B))
            doubled += c;
    }
    doubled += QLatin1Char('\'');
    return doubled;
}

QString WindowsVpnEngine::powerShellModulePathLine() {
    return QStringLiteral("$env:PSModulePath = Join-Path $PSHOME 'Modules'");
}

CommandSpec WindowsVpnEngine::powerShellCommand(const EnginePlatform& platform, const QString& script,
                                                std::chrono::milliseconds limit) {
    const QStringList arguments{QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                                powerShellModulePathLine() + QLatin1Char('\n') + script};
    return CommandSpec{_systemProgram(platform, QStringLiteral("WindowsPowerShell\\v1.0\\powershell.exe")),
                       arguments, false, limit};
}

CommandSpec WindowsVpnEngine::encodedPowerShellCommand(const EnginePlatform& platform, const QString& script,
                                                       std::chrono::milliseconds limit) {
    const QString text = powerShellModulePathLine() + QLatin1Char('\n') + script;
    QByteArray utf16le;
    utf16le.reserve(text.size() * 2);
    for (const QChar c : text) {
        utf16le.append(char(c.unicode() & 0xff));
        utf16le.append(char(c.unicode() >> 8));
    }
    const QStringList arguments{QStringLiteral("-NoProfile"), QStringLiteral("-EncodedCommand"),
                                QString::fromLatin1(utf16le.toBase64())};
    return CommandSpec{_systemProgram(platform, QStringLiteral("WindowsPowerShell\\v1.0\\powershell.exe")),
                       arguments, false, limit};
}

QCoro::Task<ProcessResult> WindowsVpnEngine::_runPowerShell(const EnginePlatform& platform, QString script,
                                                            std::chrono::milliseconds limit) {
    co_return co_await platform.runner->run(powerShellCommand(platform, script, limit));
}

std::optional<PhysicalUplink> WindowsVpnEngine::parseUplinkLine(const QString& line) {
    const QStringList parts = line.trimmed().split(QLatin1Char('|'));
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty())
        return std::nullopt;
    // The gateway goes into the route commands of an elevated process, and the file lives in a
    // directory the user can write: only a dotted IPv4 address is taken.
    static const QRegularExpression dottedIpv4(
        QStringLiteral(R"(^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$)"));
    const QRegularExpressionMatch gateway = dottedIpv4.match(parts[1]);
    if (!gateway.hasMatch())
        return std::nullopt;
    for (int octet = 1; octet <= 4; ++octet) {
        if (gateway.captured(octet).toInt() > 255)
            return std::nullopt;
    }
    bool isNumber = false;
    const qint64 ifIndex = parts[2].toLongLong(&isNumber);
    if (!isNumber)
        return std::nullopt;
    for (const QChar c : parts[0]) {
        if (c == QChar::ReplacementCharacter || c.unicode() <= 0x0008)
            return std::nullopt;
    }
    return PhysicalUplink{parts[0], parts[1], ifIndex};
}

QCoro::Task<std::optional<PhysicalUplink>> WindowsVpnEngine::_resolvePhysicalUplink() {
    QPointer<WindowsVpnEngine> self(this);
    try {
        const QString dir = co_await _dir();
        if (!self)
            co_return std::nullopt;
        const QString path = joinPath(dir, QStringLiteral("uplink_utf8.txt"));
        if (!_removeLink(path))
            co_return std::nullopt;
        const QString script = kUplinkScript.arg(kUplinkExclusions, powerShellQuoted(path));
        const ProcessResult result =
            co_await _runPowerShell(_platform, script, _platform.timings.uplinkScriptLimit);
        if (!self || result.exitCode != 0)
            co_return std::nullopt;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            co_return std::nullopt;
        co_return parseUplinkLine(QString::fromUtf8(file.readAll()));
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> WindowsVpnEngine::_installServerBypassRoute(QString gateway, qint64 ifIndex) {
    QPointer<WindowsVpnEngine> self(this);
    co_await _removeServerBypassRoute();
    if (!self)
        co_return;
    const QString serverIp = _platform.settings.VpnServerIp;
    const QString script =
        kInstallBypassScript.arg(serverIp, gateway, QString::number(ifIndex),
                                 powerShellQuoted(_systemProgram(_platform, QStringLiteral("route.exe"))));
    const ProcessResult result =
        co_await _runPowerShell(_platform, script, _platform.timings.bypassInstallLimit);
    if (!self)
        co_return;
    co_await _diag(QStringLiteral("vpn_server_bypass route=%1/32 gw=%2 if=%3 exit=%4")
                       .arg(serverIp, gateway, QString::number(ifIndex), QString::number(result.exitCode)));
}

QCoro::Task<> WindowsVpnEngine::_removeServerBypassRoute() {
    const QString script =
        kRemoveBypassScript.arg(_platform.settings.VpnServerIp,
                                powerShellQuoted(_systemProgram(_platform, QStringLiteral("route.exe"))));
    co_await _runPowerShell(_platform, script, _platform.timings.bypassRemoveLimit);
}

QCoro::Task<bool> WindowsVpnEngine::hasConflictingTunnel(EnginePlatform platform) {
    const ProcessResult result =
        co_await _runPowerShell(platform, kConflictScript, platform.timings.conflictCheckLimit);
    co_return result.stdOut.trimmed().toLongLong() > 0;
}

QCoro::Task<bool> WindowsVpnEngine::_isAdmin() {
    QPointer<WindowsVpnEngine> self(this);
    const ProcessResult result =
        co_await _runPowerShell(_platform, kAdminScript, _platform.timings.adminCheckLimit);
    co_return self&& result.stdOut.toLower().contains(QLatin1String("true"));
}

QCoro::Task<> WindowsVpnEngine::_removeLegacyManualCaptureRoutes() {
    co_await _runPowerShell(_platform, kLegacyRoutesScript, _platform.timings.routeCleanupLimit);
}

QCoro::Task<> WindowsVpnEngine::_cleanupTunResiduals() {
    QPointer<WindowsVpnEngine> self(this);
    const ProcessResult result =
        co_await _runPowerShell(_platform, kTunResidueScript, _platform.timings.routeCleanupLimit);
    if (!self)
        co_return;
    co_await _diag(QStringLiteral("tun_residual_cleanup done exit=%1").arg(result.exitCode));
}
