// Ownership of proxy cores: the engine records the core it accepted in the pid and owner files,
// finds every core started from its own executable's exact path, and proves that a process is its
// own before anything stops it.

#include "dataplane/windows/windows_vpn_engine.h"

#include "common/errors.h"
#include "common/files.h"
#include "common/paths.h"

#include <QFile>
#include <QRegularExpression>

namespace {

// The C# helper that reads a process's full image path with query-limited access.
const QString kImagePathType = QStringLiteral(R"(Add-Type -TypeDefinition @"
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
"@)");

// Expects `$exp` to hold the wanted path and the VLPath type to be loaded, so the caller puts both
// in front. The path of each process is lower-cased and given backslashes just as `_normPath` does
// to `$exp`; if one side changed its rules, nothing would match. A process whose path cannot be
// read is skipped, since `return` inside ForEach-Object only moves on to the next item.
const QString kOwnedSearch =
    QStringLiteral(R"(Get-Process -Name xray -ErrorAction SilentlyContinue | ForEach-Object {
  $p = [VLPath]::Get($_.Id)
  if (-not $p) { return }
  $n = $p.ToLower().Replace('/','\')
  if ($n -eq $exp) { $_.Id }
})");

} // namespace

// Surrounding blanks are tolerated, but an empty or non-numeric file gives nullopt, like one that
// cannot be opened. The number's range is not checked here: a file holding "0" gives 0.
std::optional<qint64> WindowsVpnEngine::_pidInFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qint64 pid = QString::fromUtf8(file.readAll()).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(pid) : std::nullopt;
}

// Valid JSON that is not an object, such as a bare number, counts as no owner record, so callers
// can look up keys without checking the type again.
std::optional<Json> WindowsVpnEngine::_readOwnerFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    try {
        Json owner = json::parse(file.readAll());
        return owner.is_object() ? std::optional<Json>(std::move(owner)) : std::nullopt;
    } catch (const AppError&) {
        return std::nullopt;
    }
}

// Works on the text alone: " C:/App/Xray.EXE " becomes "c:\app\xray.exe", while links, short names
// and ".." are not resolved. Both sides of a comparison must pass through it.
QString WindowsVpnEngine::_normPath(const QString& path) {
    QString normalized = path;
    return normalized.replace(QLatin1Char('/'), QLatin1Char('\\')).trimmed().toLower();
}

// Gives an empty string while `_dirCache` is unset; `_isOwnPath` takes that as "own path unknown".
QString WindowsVpnEngine::_ownedXrayPathNormalized() const {
    return _dirCache ? _normPath(joinPath(*_dirCache, QStringLiteral("xray.exe"))) : QString();
}

bool WindowsVpnEngine::_isOwnPath(const QString& path) const {
    const QString normalized = _normPath(path);
    const QString own = _ownedXrayPathNormalized();
    // The emptiness test keeps an unknown own path from equalling an empty path, which
    // `_ownerFileClaimsPid` passes when the record has no "exe".
    return !own.isEmpty() && normalized == own;
}

QString WindowsVpnEngine::ownerTimestamp(std::chrono::system_clock::time_point now) {
    return isoTimestamp(now, Qt::UTC) + QLatin1Char('Z');
}

QCoro::Task<> WindowsVpnEngine::_writePid(qint64 pid) {
    try {
        const QString path = co_await _pidFile();
        writeWholeFile(path, QByteArray::number(pid));
    } catch (...) {
        // A pid file that cannot be written only weakens a later stop; the owner file still helps.
    }
}

QCoro::Task<> WindowsVpnEngine::_persistOwner(qint64 pid) {
    QPointer<WindowsVpnEngine> self(this);
    // Set before the first suspension, so the engine knows its core's pid even when neither file
    // can be written.
    _xrayPid = pid;
    co_await _writePid(pid);
    if (!self)
        co_return;
    try {
        const QString core = co_await _xrayExe();
        const QString path = co_await _sessionOwnerFile();
        if (!self)
            co_return;
        // `_ownerFileClaimsPid` compares "pid" and "exe" later, so these two keys must keep their
        // names and meaning.
        Json owner = Json::object();
        owner["pid"] = pid;
        owner["exe"] = json::str(core);
        owner["mode"] = "tun";
        owner["updated"] = json::str(ownerTimestamp(std::chrono::system_clock::now()));
        writeWholeFile(path, json::dumpCompact(owner));
    } catch (...) {
        // Skipped silently, like the pid file.
    }
}

QCoro::Task<> WindowsVpnEngine::_clearOwnerFiles() {
    _xrayPid.reset();
    try {
        // Both paths are resolved before either file is removed, so a failure to resolve one
        // leaves both files in place.
        const QString pidFile = co_await _pidFile();
        const QString ownerPath = co_await _sessionOwnerFile();
        QFile::remove(pidFile);
        QFile::remove(ownerPath);
    } catch (...) {
        // Nothing to clear without a working directory.
    }
}

// An empty answer means the path could not be read, not that the process is gone;
// `_pidIsOwnedXray` then falls back to the owner file.
QCoro::Task<std::optional<QString>> WindowsVpnEngine::_queryProcessImagePath(qint64 pid) {
    const QString script = kImagePathType + QStringLiteral("\n[VLPath]::Get(%1)").arg(pid);
    const ProcessResult result = co_await _runPowerShell(_platform, script, _platform.timings.imagePathLimit);
    const QString path = result.stdOut.trimmed();
    if (result.exitCode != 0 || path.isEmpty())
        co_return std::nullopt;
    co_return path;
}

QCoro::Task<QList<qint64>> WindowsVpnEngine::_findOwnedXrayPidsByPath() {
    QPointer<WindowsVpnEngine> self(this);
    QString own;
    try {
        const QString core = co_await _xrayExe();
        if (!self)
            co_return QList<qint64>();
        own = _normPath(core);
    } catch (...) {
        co_return QList<qint64>();
    }
    // The text after `kImagePathType` continues its Add-Type command on the same line, so it has
    // to follow directly, without a line break before it.
    const QString script = QStringLiteral("$exp=%1\n").arg(powerShellQuoted(own)) + kImagePathType +
                           QStringLiteral(" -ErrorAction SilentlyContinue\n") + kOwnedSearch;
    const ProcessResult result =
        co_await _runPowerShell(_platform, script, _platform.timings.ownedSearchLimit);
    QList<qint64> pids;
    if (!self || result.exitCode != 0)
        co_return pids;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString& piece : result.stdOut.trimmed().split(blanks, Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 pid = piece.toLongLong(&ok);
        // Stray words, pids below the lowest candidate and repeats are dropped: "4120 4120 foo"
        // yields 4120 once, if that reaches `kLowestCandidate`.
        if (ok && pid >= kLowestCandidate && !pids.contains(pid))
            pids << pid;
    }
    co_return pids;
}

QCoro::Task<bool> WindowsVpnEngine::_ownerFileClaimsPid(qint64 pid) {
    QPointer<WindowsVpnEngine> self(this);
    try {
        const QString path = co_await _sessionOwnerFile();
        if (!self)
            co_return false;
        const std::optional<Json> owner = _readOwnerFile(path);
        if (!owner)
            co_return false;
        // Pid and path must both match. A record without "pid" compares unequal to any number, so
        // it claims nothing.
        co_return json::integerTruncated(*owner, "pid") ==
            pid&& _isOwnPath(json::textOrNone(*owner, "exe").value_or(QString()));
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> WindowsVpnEngine::_pidIsOwnedXray(qint64 pid) {
    if (pid < kLowestCandidate)
        co_return false;
    QPointer<WindowsVpnEngine> self(this);
    const std::optional<QString> image = co_await _queryProcessImagePath(pid);
    if (!self)
        co_return false;
    // A readable image path settles the matter alone. If Windows has given a recorded pid to
    // another program, that program's path gives false here, although the owner file still names
    // the pid.
    if (image)
        co_return _isOwnPath(*image);
    co_return co_await _ownerFileClaimsPid(pid);
}
