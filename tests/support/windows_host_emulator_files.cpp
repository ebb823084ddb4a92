// The scripts that work on files: the WinInet notification script, given inline, and
// the unpacking of the proxy-core archive, which really unpacks with unzip.

#include "support/windows_host_emulator.h"

#include <QFileInfo>

namespace {

using Slots = WindowsHostEmulator::Slots;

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

const QString kExpandArchiveScript =
    QStringLiteral("Expand-Archive -Force -LiteralPath '<<zip:quoted>>' -DestinationPath '<<dir:quoted>>'");

ProcessResult notify(WindowsHostEmulator& host, const Slots&) {
    ++host.wininetNotifications;
    return ProcessResult{host.wininetNotifyExitCode, QString(), QString()};
}

} // namespace

QCoro::Task<ProcessResult> WindowsHostEmulator::expandArchive(WindowsHostEmulator& host, Slots values) {
    const QString zip = values.value(QStringLiteral("zip"));
    const QString dir = values.value(QStringLiteral("dir"));
    if (!QFileInfo(zip).isFile())
        co_return ProcessResult{
            1, QString(),
            QStringLiteral("Expand-Archive : The path '%1' either does not exist or is not a "
                           "valid file system path.")
                .arg(zip)};
    CommandSpec unzip{QStringLiteral("unzip"),
                      {QStringLiteral("-o"), QStringLiteral("-q"), zip, QStringLiteral("-d"), dir},
                      false,
                      std::nullopt};
    co_return co_await host._real.run(std::move(unzip));
}

void WindowsHostEmulator::registerProxyAndArchiveScripts() {
    knowScript(QStringLiteral("wininet notification"), kNotifyScript, notify);
    knowScript(QStringLiteral("expand archive"), kExpandArchiveScript, &WindowsHostEmulator::expandArchive);
}
