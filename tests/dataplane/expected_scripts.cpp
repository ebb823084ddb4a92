// Kept apart from the test class: moc skips a Q_OBJECT class in a file whose raw string literals
// hold unbalanced braces.

#include "expected_scripts.h"

namespace {

// A PowerShell single-quoted literal: every quote doubled.
QString quoted(const QString& text) {
    // The copy is needed because `replace` edits in place and the argument is const. The path
    // `C:\it's` becomes `'C:\it''s'`, and an empty text becomes `''`, still a valid literal.
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) +
           QLatin1Char('\'');
}

// The ownership checks: the C# helper, a here-string ending in "@ at the start of a line.
const char* const kVLPath = R"ps(Add-Type -TypeDefinition @"
using System;
using System.Runtime.InteropServices;
using System.Text;
public static class VLPath {
  [DllImport("kernel32.dll", SetLastError=true)]
  static extern IntPtr OpenProcess(uint d, bool b, int pid);
  [DllImport("kernel32.dll", SetLastError=true, CharSet=CharSet.Unicode)]
  static extern bool QueryFullProcessImageName(IntPtr h, int f, StringBuilder n, ref uint s);
  [DllImport("kernel32.dll", SetLastError=true)]
  static extern bool CloseHandle(IntPtr h);
  public static string Get(int pid) {
    IntPtr h = OpenProcess(0x1000, false, pid);
    if (h == IntPtr.Zero) return "";
    var sb = new StringBuilder(1024);
    uint size = (uint)sb.Capacity;
    bool ok = QueryFullProcessImageName(h, 0, sb, ref size);
    CloseHandle(h);
    return ok ? sb.ToString() : "";
  }
}
"@)ps";

} // namespace

namespace expected {

QString uplinkScript(const QString& outputPath) {
    // `@PATH@` stands without quotes in the template because `quoted` brings its own; quotes here
    // as well would break the script.
    return QStringLiteral(
               R"ps($ex='outline|tap|tun|wintun|VpnLindra|korvo|Loopback|vEthernet|Hyper-V|WSL|Docker|VirtualBox|VMware|Hamachi|ZeroTier|Tailscale'; $row = Get-NetRoute -DestinationPrefix '0.0.0.0/0' -ErrorAction SilentlyContinue | Where-Object { $_.NextHop -and $_.NextHop -ne '0.0.0.0' -and $_.InterfaceAlias -notmatch $ex } | Sort-Object RouteMetric,InterfaceMetric | Select-Object -First 1; if (-not $row) { exit 1 }; $name = (Get-NetAdapter -InterfaceIndex $row.InterfaceIndex -ErrorAction Stop).Name; $line = '{0}|{1}|{2}' -f $name,$row.NextHop,$row.InterfaceIndex; $utf8 = New-Object System.Text.UTF8Encoding $false; [IO.File]::WriteAllText(@PATH@, $line, $utf8))ps")
        .replace(QStringLiteral("@PATH@"), quoted(outputPath));
}

QString installBypassScript(const QString& serverIp, const QString& gateway, qint64 ifIndex) {
    return QStringLiteral(
               R"ps(New-NetRoute -DestinationPrefix '@IP@/32' -NextHop '@GW@' -InterfaceIndex @IF@ -RouteMetric 1 -PolicyStore ActiveStore -ErrorAction SilentlyContinue | Out-Null; if (-not (Get-NetRoute -DestinationPrefix '@IP@/32' -ErrorAction SilentlyContinue)) { & 'C:\Windows\System32\route.exe' add @IP@ mask 255.255.255.255 @GW@ metric 1 if @IF@ })ps")
        .replace(QStringLiteral("@IP@"), serverIp)
        .replace(QStringLiteral("@GW@"), gateway)
        .replace(QStringLiteral("@IF@"), QString::number(ifIndex));
}

// The route can sit in the active store, the persistent store or both, so each is cleared in turn,
// then `route.exe` deletes what may be left. Each step hides its own errors, so a route that is
// already absent is no failure.
QString removeBypassScript(const QString& serverIp) {
    return QStringLiteral(
               R"ps(Remove-NetRoute -DestinationPrefix '@IP@/32' -PolicyStore ActiveStore -Confirm:$false -ErrorAction SilentlyContinue; Remove-NetRoute -DestinationPrefix '@IP@/32' -PolicyStore PersistentStore -Confirm:$false -ErrorAction SilentlyContinue; & 'C:\Windows\System32\route.exe' delete @IP@ >$null 2>&1)ps")
        .replace(QStringLiteral("@IP@"), serverIp);
}

QString conflictScript() {
    return QStringLiteral(
        R"ps(Get-NetRoute -DestinationPrefix '0.0.0.0/1','128.0.0.0/1' -ErrorAction SilentlyContinue | Where-Object { $_.InterfaceAlias -match 'outline|tap|korvo|wintun|VpnLindra' } | Measure-Object | Select-Object -ExpandProperty Count)ps");
}

// Prints `True` or `False`; the answer is about the process that runs the script, not about the
// user's account in general.
QString adminScript() {
    return QStringLiteral(
        R"ps(([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent()).IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator))ps");
}

// Takes away only the default route and its two halves from matching adapters; their other routes
// and DNS settings stay. The line breaks inside the literal are part of the expected text.
QString legacyRoutesScript() {
    return QStringLiteral(R"ps(Get-NetAdapter -ErrorAction SilentlyContinue |
Where-Object { $_.Name -eq 'VpnLindra' -or $_.InterfaceDescription -match 'Xray Tunnel|Wintun' } |
ForEach-Object {
  Get-NetRoute -InterfaceIndex $_.ifIndex -ErrorAction SilentlyContinue |
  Where-Object { $_.DestinationPrefix -in @('0.0.0.0/1','128.0.0.0/1','0.0.0.0/0') } |
  Remove-NetRoute -Confirm:$false -ErrorAction SilentlyContinue
})ps");
}

// Broader than `legacyRoutesScript`: the name is matched as a pattern instead of compared whole,
// all routes of the adapter go, and its DNS servers are reset as well.
QString tunResidueScript() {
    return QStringLiteral(R"ps($ex = 'VpnLindra|Xray Tunnel|Wintun'
Get-NetAdapter -ErrorAction SilentlyContinue |
Where-Object { $_.Name -match $ex -or $_.InterfaceDescription -match $ex } |
ForEach-Object {
  $ix = $_.ifIndex
  Get-NetRoute -InterfaceIndex $ix -ErrorAction SilentlyContinue |
  Remove-NetRoute -Confirm:$false -ErrorAction SilentlyContinue
  Set-DnsClientServerAddress -InterfaceIndex $ix -ResetServerAddresses -ErrorAction SilentlyContinue
})ps");
}

QString dataplaneStateScript(const QString& serverIp) {
    return QStringLiteral(R"ps($ad = Get-NetAdapter -Name 'VpnLindra' -ErrorAction SilentlyContinue
$tunUp = [bool]($ad -and $ad.Status -eq 'Up')
$ip = ''
if ($tunUp) {
  $a = Get-NetIPAddress -InterfaceAlias 'VpnLindra' -AddressFamily IPv4 -ErrorAction SilentlyContinue |
    Select-Object -First 1
  if ($a) { $ip = '{0}/{1}' -f $a.IPAddress, $a.PrefixLength }
}
$r1 = @(Get-NetRoute -DestinationPrefix '0.0.0.0/1' -ErrorAction SilentlyContinue |
  Where-Object { $_.InterfaceAlias -match 'VpnLindra' }).Count
$r2 = @(Get-NetRoute -DestinationPrefix '128.0.0.0/1' -ErrorAction SilentlyContinue |
  Where-Object { $_.InterfaceAlias -match 'VpnLindra' }).Count
$by = @(Get-NetRoute -DestinationPrefix '@IP@/32' -ErrorAction SilentlyContinue).Count
Write-Output ('{0}|{1}|{2}|{3}|{4}' -f $tunUp, $ip, $r1, $r2, $by))ps")
        .replace(QStringLiteral("@IP@"), serverIp);
}

// The call must start on a new line because the shared text stops right after the here-string's
// end. `arg` applies to the short literal only, not to the C# text.
QString imagePathScript(qint64 pid) {
    return QString::fromUtf8(kVLPath) + QStringLiteral("\n[VLPath]::Get(%1)").arg(pid);
}

// `ownCorePathNormalized` must already have backslashes and be in lower case, the form the script
// gives each process path: `C:/App/Xray.exe` turns into `c:\app\xray.exe`. The `-ErrorAction`
// option follows the helper text on the same line, so it belongs to `Add-Type`. Inside
// `ForEach-Object`, `return` only skips to the next process, here one whose path could not be
// read. Matching ids are printed one per line.
QString ownedSearchScript(const QString& ownCorePathNormalized) {
    return QStringLiteral("$exp=") + quoted(ownCorePathNormalized) + QLatin1Char('\n') +
           QString::fromUtf8(kVLPath) + QStringLiteral(R"ps( -ErrorAction SilentlyContinue
Get-Process -Name xray -ErrorAction SilentlyContinue | ForEach-Object {
  $p = [VLPath]::Get($_.Id)
  if (-not $p) { return }
  $n = $p.ToLower().Replace('/','\')
  if ($n -eq $exp) { $_.Id }
})ps");
}

// The type is looked up first because a session that already has it need not compile it again. The
// literal closes on a line of its own, so the expected text ends with a line break, which an exact
// comparison sees.
QString notifyScript() {
    return QStringLiteral(R"ps(if (-not ([System.Management.Automation.PSTypeName]'WinInet').Type) {
  Add-Type -TypeDefinition @"
using System;
using System.Runtime.InteropServices;
public class WinInet {
  [DllImport("wininet.dll", SetLastError=true)]
  public static extern bool InternetSetOption(IntPtr hInternet, int dwOption, IntPtr lpBuffer, int dwBufferLength);
}
"@
}
[void][WinInet]::InternetSetOption([IntPtr]::Zero, 39, [IntPtr]::Zero, 0)
[void][WinInet]::InternetSetOption([IntPtr]::Zero, 37, [IntPtr]::Zero, 0)
)ps");
}

} // namespace expected
