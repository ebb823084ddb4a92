// The process scripts of the data plane: the image path of one process and the search
// for cores started from the engine's own executable, known by their exact texts (the C# helper
// included) and answered from the emulator's process table.

#include "support/windows_host_emulator.h"

namespace {

using Slots = WindowsHostEmulator::Slots;

// The C# helper "VLPath", in a here-string.
const QString kImagePathType = QStringLiteral(
    "Add-Type -TypeDefinition @\"\n"
    "using System;\n"
    "using System.Runtime.InteropServices;\n"
    "using System.Text;\n"
    "public static class VLPath {\n"
    "  [DllImport(\"kernel32.dll\", SetLastError=true)]\n"
    "  static extern IntPtr OpenProcess(uint d, bool b, int pid);\n"
    "  [DllImport(\"kernel32.dll\", SetLastError=true, CharSet=CharSet.Unicode)]\n"
    "  static extern bool QueryFullProcessImageName(IntPtr h, int f, StringBuilder n, ref uint s);\n"
    "  [DllImport(\"kernel32.dll\", SetLastError=true)]\n"
    "  static extern bool CloseHandle(IntPtr h);\n"
    "  public static string Get(int pid) {\n"
    "    IntPtr h = OpenProcess(0x1000, false, pid);\n"
    "    if (h == IntPtr.Zero) return \"\";\n"
    "    var sb = new StringBuilder(1024);\n"
    "    uint size = (uint)sb.Capacity;\n"
    "    bool ok = QueryFullProcessImageName(h, 0, sb, ref size);\n"
    "    CloseHandle(h);\n"
    "    return ok ? sb.ToString() : \"\";\n"
    "  }\n"
    "}\n"
    "\"@");

const QString kImagePathScript = kImagePathType + QStringLiteral("\n[VLPath]::Get(<<pid:int>>)");

const QString kOwnedSearchScript = QStringLiteral("$exp='<<exp:quoted>>'\n") + kImagePathType +
                                   QStringLiteral(" -ErrorAction SilentlyContinue\n"
                                                  "Get-Process -Name xray -ErrorAction SilentlyContinue | "
                                                  "ForEach-Object {\n"
                                                  "  $p = [VLPath]::Get($_.Id)\n"
                                                  "  if (-not $p) { return }\n"
                                                  "  $n = $p.ToLower().Replace('/','\\')\n"
                                                  "  if ($n -eq $exp) { $_.Id }\n"
                                                  "}");

// [VLPath]::Get: "" when the process cannot be opened or its image cannot be read.
QString imagePathOf(const WindowsHostEmulator& host, qint64 pid) {
    for (const WindowsHostEmulator::Process& process : host.processes)
        if (process.pid == pid)
            return process.imagePath;
    return {};
}

ProcessResult imagePath(WindowsHostEmulator& host, const Slots& values) {
    return ProcessResult{
        0, imagePathOf(host, values.value(QStringLiteral("pid")).toLongLong()) + QStringLiteral("\r\n"),
        QString()};
}

ProcessResult ownedSearch(WindowsHostEmulator& host, const Slots& values) {
    const QString expected = values.value(QStringLiteral("exp"));
    QString out;
    for (const WindowsHostEmulator::Process& process : host.processes) {
        // Get-Process -Name compares names without regard to letter case.
        if (process.name.compare(QLatin1String("xray"), Qt::CaseInsensitive) != 0)
            continue;
        const QString path = imagePathOf(host, process.pid);
        if (path.isEmpty())
            continue;
        const QString normalized = path.toLower().replace(QLatin1Char('/'), QLatin1Char('\\'));
        // PowerShell's -eq ignores letter case.
        if (normalized.compare(expected, Qt::CaseInsensitive) == 0)
            out += QString::number(process.pid) + QStringLiteral("\r\n");
    }
    return ProcessResult{0, out, QString()};
}

} // namespace

void WindowsHostEmulator::registerProcessScripts() {
    knowScript(QStringLiteral("image path"), kImagePathScript, imagePath);
    knowScript(QStringLiteral("owned core search"), kOwnedSearchScript, ownedSearch);
}
