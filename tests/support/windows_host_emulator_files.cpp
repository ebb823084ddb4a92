// The proxy scripts: the WinInet notification script, given inline.

#include "support/windows_host_emulator.h"

namespace {

using Slots = WindowsHostEmulator::Slots;

// PowerShell ends a here-string only where its closing mark starts a line, so the newline before
// that mark must stay. The type check skips Add-Type once the class exists in the session.
const QString kNotifyScript = QStringLiteral(
    "if (-not ([System.Management.Automation.PSTypeName]'WinInet').Type) {\n"
    "  Add-Type -TypeDefinition @\"\n"
    "using System;\n"
    "using System.Runtime.InteropServices;\n"
    "public class WinInet {\n"
    "  [DllImport(\"wininet.dll\", SetLastError=true)]\n"
    "  public static extern bool InternetSetOption(IntPtr hInternet, int dwOption, IntPtr lpBuffer, int "
    "dwBufferLength);\n"
    "}\n"
    "\"@\n"
    "}\n"
    "[void][WinInet]::InternetSetOption([IntPtr]::Zero, 39, [IntPtr]::Zero, 0)\n"
    "[void][WinInet]::InternetSetOption([IntPtr]::Zero, 37, [IntPtr]::Zero, 0)\n");

// Counts the call before it returns the configured exit code, so a simulated failure is counted
// too.
ProcessResult notify(WindowsHostEmulator& host, const Slots&) {
    ++host.wininetNotifications;
    return ProcessResult{host.wininetNotifyExitCode, QString(), QString()};
}

} // namespace

void WindowsHostEmulator::registerProxyScripts() {
    knowScript(QStringLiteral("wininet notification"), kNotifyScript, notify);
}
