// Ownership of proxy cores: the engine records the core it accepted, finds every core started from
// a "vpnlindra_xray" directory, and proves ownership before it stops one. `_stopOurXray` is the one
// rollback of every failure, switch and stop; `_killOrphans` clears the local proxy ports.

#include "dataplane/windows_vpn_engine.h"

#include "common/async.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/paths.h"
#include "platform/core_launcher.h"

#include <QFile>
#include <QRegularExpression>
#include <QTimer>

namespace {

// Lower numbers are dropped wherever pids are collected or judged: on Windows 0 is the idle
// process and 4 is System, and neither may reach taskkill.
constexpr qint64 kLowestCandidate = 5;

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

// Needs `$exp` and the VLPath type defined earlier in the same script. A process whose path cannot
// be read is passed over, since `return` inside ForEach-Object only ends that one item. The suffix
// test also finds cores started from another installation's directory.
const QString kOwnedSearch =
    QStringLiteral(R"(Get-Process -Name xray -ErrorAction SilentlyContinue | ForEach-Object {
  $p = [VLPath]::Get($_.Id)
  if (-not $p) { return }
  $n = $p.ToLower().Replace('/','\')
  if ($n -eq $exp -or $n.EndsWith('\vpnlindra_xray\xray.exe')) { $_.Id }
})");

// A missing file and text that is not a number both give none. The number's range is not judged
// here; the stop's `add` does that.
std::optional<qint64> pidInFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qint64 pid = QString::fromUtf8(file.readAll()).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(pid) : std::nullopt;
}

// A missing file, broken JSON and JSON that is not an object all count as no owner, so a damaged
// file cannot make a stop fail.
std::optional<Json> ownerFile(const QString& path) {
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

} // namespace

// Windows paths ignore letter case and accept both slashes, so paths are compared only in this
// form: "C:/Apps/Xray.exe" becomes "c:\apps\xray.exe".
QString WindowsVpnEngine::_normPath(const QString& path) {
    QString normalized = path;
    return normalized.replace(QLatin1Char('/'), QLatin1Char('\\')).trimmed().toLower();
}

QString WindowsVpnEngine::_ownedXrayPathNormalized() const {
    // Empty until the working directory has been resolved; callers must not take the empty string
    // for a path.
    return _dirCache ? _normPath(joinPath(*_dirCache, QStringLiteral("xray.exe"))) : QString();
}

bool WindowsVpnEngine::_isOwnPath(const QString& path) const {
    const QString normalized = _normPath(path);
    const QString own = _ownedXrayPathNormalized();
    // Without the emptiness test a blank path would equal a still unknown own path and pass as
    // ours. The suffix starts with a separator, so "c:\my_vpnlindra_xray\xray.exe" does not match.
    return (!own.isEmpty() && normalized == own) ||
           normalized.endsWith(QLatin1String("\\vpnlindra_xray\\xray.exe"));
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
    // Set before the first wait, so a stop that runs while the files are still being written
    // already finds this pid.
    _xrayPid = pid;
    co_await _writePid(pid);
    if (!self)
        co_return;
    try {
        const QString core = co_await _xrayExe();
        const QString path = co_await _sessionOwnerFile();
        if (!self)
            co_return;
        Json owner = Json::object();
        // "pid" and "exe" are what _ownerFileClaimsPid() compares later; changing either name or
        // meaning breaks that proof.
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
    // Done first, so the pid is forgotten even when the paths below cannot be resolved.
    _xrayPid.reset();
    try {
        const QString pidFile = co_await _pidFile();
        const QString ownerPath = co_await _sessionOwnerFile();
        // Both paths are resolved before either file goes, so a failed lookup leaves the pair as
        // it was. Removing a file that does not exist is no error here.
        QFile::remove(pidFile);
        QFile::remove(ownerPath);
    } catch (...) {
        // Nothing to clear without a working directory.
    }
}

QCoro::Task<std::optional<QString>> WindowsVpnEngine::_queryProcessImagePath(qint64 pid) {
    const QString script = kImagePathType + QStringLiteral("\n[VLPath]::Get(%1)").arg(pid);
    const ProcessResult result = co_await _runPowerShell(_platform, script, _platform.timings.imagePathLimit);
    const QString path = result.stdOut.trimmed();
    // None means that the path is unknown, not that the process is foreign: the helper also prints
    // an empty line when it may not open the process. _pidIsOwnedXray() depends on this
    // difference.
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
        // The script lower-cases each path and turns its slashes before comparing, so `$exp` has
        // to be in the same form.
        own = _normPath(core);
    } catch (...) {
        co_return QList<qint64>();
    }
    // kImagePathType ends on the closing line of its Add-Type command, so the text appended after
    // it, with its leading space, becomes a further argument of that command.
    const QString script = QStringLiteral("$exp=%1\n").arg(powerShellQuoted(own)) + kImagePathType +
                           QStringLiteral(" -ErrorAction SilentlyContinue\n") + kOwnedSearch;
    const ProcessResult result =
        co_await _runPowerShell(_platform, script, _platform.timings.ownedSearchLimit);
    QList<qint64> pids;
    // A failed or timed-out search looks the same as one that found nothing, so an empty list is
    // no proof that no core runs.
    if (!self || result.exitCode != 0)
        co_return pids;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString& piece : result.stdOut.trimmed().split(blanks, Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 pid = piece.toLongLong(&ok);
        // Output "4321\r\n900\r\n4321" gives 4321 and 900; stray words and repeats are dropped.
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
        const std::optional<Json> owner = ownerFile(path);
        if (!owner)
            co_return false;
        // Both parts must hold: the recorded pid is this one, and the recorded program is ours. A
        // file without "exe" yields an empty path, which _isOwnPath() refuses.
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
    // A readable image path settles the question either way. If the owner file names 4321 but
    // Windows has since given that number to another program, the path shows it and the stale file
    // is never asked.
    if (image)
        co_return _isOwnPath(*image);
    // Reached only when the path could not be read, so the record of the accepted core is the
    // remaining evidence.
    co_return co_await _ownerFileClaimsPid(pid);
}

QCoro::Task<> WindowsVpnEngine::_stopOurXray(QString reason, std::optional<qint64> forGeneration) {
    QPointer<WindowsVpnEngine> self(this);
    // Taken before the first wait: the stop acts for the attempt that asked for it.
    const qint64 owner = forGeneration.value_or(_generation);
    co_await _diag(QStringLiteral("rollback_started reason=") + reason);
    if (!self)
        co_return;
    // A diagnostic line is awaited, so the outcome leaves the handler first.
    std::optional<QString> outcome;
    try {
        // The limit also covers the wait for the machine lock inside the body, not just the kills
        // and the cleanup.
        co_await async::withTimeout(_stopOurXrayBody(reason, owner), _platform.timings.stopLimit);
    } catch (const AppError& error) {
        outcome = error.kind() == AppError::Kind::Timeout
                      ? QStringLiteral("rollback_timeout reason=") + reason
                      : QStringLiteral("rollback_err reason=%1 err=%2").arg(reason, error.text());
    } catch (...) {
        outcome = QStringLiteral("rollback_err reason=%1 err=%2")
                      .arg(reason, failureText(std::current_exception()));
    }
    if (!self)
        co_return;
    if (outcome)
        co_await _diag(*outcome);
    if (!self)
        co_return;
    // Written after a timeout or an error as well, so this line marks the end of the attempt, not
    // its success; the outcome line before it tells the difference.
    co_await _diag(QStringLiteral("rollback_completed reason=") + reason);
}

QCoro::Task<> WindowsVpnEngine::_stopOurXrayBody(QString reason, qint64 forGeneration) {
    QPointer<WindowsVpnEngine> self(this);
    // The lock outlives the engine when the engine goes while this body waits.
    const std::shared_ptr<AsyncMutex> machine = _machineLock;
    // The guard lives until the body returns, across every wait below, so two stops sharing this
    // lock cannot mix their kills and route cleanup.
    const AsyncMutex::Guard oneAtATime = co_await machine->lock();
    if (!self)
        co_return;
    // The wait for the lock can be long enough for a new session to be set up. A stop asked for by
    // generation 3 that gets the lock when `_setupGeneration` is 4 must leave that newer core
    // alone; with 3 or less it goes on.
    if (_setupGeneration > forGeneration) {
        co_await _diag(QStringLiteral("rollback_skipped reason=%1 newer_generation=%2")
                           .arg(reason)
                           .arg(_setupGeneration));
        co_return;
    }
    // Taken out of the member before any further wait, so a core stored there later is not
    // confused with this one. The local pointer keeps the process object alive until terminate()
    // below.
    const std::shared_ptr<CoreProcess> taken = std::exchange(_process, nullptr);
    if (taken)
        _markEngineStop(*taken);

    // Pids come from the process handle, the remembered pid, the pid file, the owner file and the
    // path search, because after a restart of the program only the last three may know of a core.
    // With 4321 from the handle and from `_xrayPid`, and 900 from the pid file, the list is 4321,
    // 900.
    QList<qint64> candidates;
    const auto add = [&candidates](std::optional<qint64> pid) {
        if (pid && *pid >= kLowestCandidate && !candidates.contains(*pid))
            candidates << *pid;
    };
    add(taken ? std::optional<qint64>(taken->pid()) : std::nullopt);
    add(_xrayPid);
    const QString pidFile = co_await _pidFile();
    add(pidInFile(pidFile));
    const QString ownerPath = co_await _sessionOwnerFile();
    if (!self)
        co_return;
    if (const std::optional<Json> owner = ownerFile(ownerPath))
        add(json::integerTruncated(*owner, "pid"));
    const QList<qint64> found = co_await _findOwnedXrayPidsByPath();
    for (const qint64 pid : found)
        add(pid);
    if (!self)
        co_return;

    // A candidate is only a claim: its number may come from an old file and belong to another
    // program by now. Ownership is therefore proven anew for each one, right before its kill and
    // after the waits spent on the earlier ones.
    for (const qint64 pid : candidates) {
        const bool owned = co_await _pidIsOwnedXray(pid);
        if (!self)
            co_return;
        const QList<qint64> again = co_await _findOwnedXrayPidsByPath();
        if (!self)
            co_return;
        // Either proof is enough. The second search can confirm a pid whose single path query
        // failed or ran out of time.
        if (owned || again.contains(pid)) {
            co_await _diag(QStringLiteral("kill_owned_xray pid=%1 reason=%2").arg(pid).arg(reason));
            if (!self)
                co_return;
            // /F forces the end and /T takes the child processes along, so a child of the core
            // does not survive it.
            const QStringList arguments{QStringLiteral("/F"), QStringLiteral("/PID"), QString::number(pid),
                                        QStringLiteral("/T")};
            co_await _runTimed(*_platform.runner, QStringLiteral("taskkill"), arguments,
                               _platform.timings.ownedKillLimit, true);
        } else {
            co_await _diag(QStringLiteral("skip_kill pid=%1 reason=not_owned_xray").arg(pid));
        }
        if (!self)
            co_return;
    }
    // Not tied to the proof above: this handle is the engine's own process object, so it is ended
    // even when its pid was skipped.
    if (taken)
        taken->terminate();
    _xrayPid.reset();
    co_await _removeSessionLeftovers();
}

// The result says whether the engine still exists at the end, not whether each removal worked.
QCoro::Task<bool> WindowsVpnEngine::_removeSessionLeftovers() {
    QPointer<WindowsVpnEngine> self(this);
    co_await _cleanupTunResiduals();
    if (!self)
        co_return false;
    co_await _removeLegacyManualCaptureRoutes();
    if (!self)
        co_return false;
    co_await _removeServerBypassRoute();
    if (!self)
        co_return false;
    // Last on purpose: if the cleanup is cut short, the files still name the core and a later stop
    // can read them.
    co_await _clearOwnerFiles();
    co_return static_cast<bool>(self);
}

QList<qint64> WindowsVpnEngine::portHolders(const QString& netstatOutput, quint16 port) {
    QList<qint64> pids;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QString needle = QStringLiteral(":%1").arg(port);
    for (const QString& line : netstatOutput.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        // The port must be followed by a blank or end the line; otherwise a search for 1080 would
        // also match ":10808".
        if (!line.toUpper().contains(QLatin1String("LISTENING")) ||
            !(line.contains(needle + QLatin1Char(' ')) || trimmed.endsWith(needle)))
            continue;
        bool ok = false;
        const qint64 pid = trimmed.split(blanks).last().toLongLong(&ok);
        if (ok && pid >= kLowestCandidate && !pids.contains(pid))
            pids << pid;
    }
    return pids;
}

QCoro::Task<> WindowsVpnEngine::_killOrphans() {
    QPointer<WindowsVpnEngine> self(this);
    // Goes before netstat, so that cores proven ours are stopped through the full rollback and the
    // listing shows what still holds the ports afterwards.
    co_await _stopOurXray(QStringLiteral("kill_orphans"));
    if (!self)
        co_return;
    const QStringList netstatArguments{QStringLiteral("-ano")};
    const ProcessResult netstat = co_await _runTimed(*_platform.runner, QStringLiteral("netstat"),
                                                     netstatArguments, _platform.timings.netstatLimit, true);
    if (!self)
        co_return;
    QList<qint64> holders;
    const quint16 ports[] = {kSocksPort, kHttpPort};
    for (const quint16 port : ports)
        for (const qint64 pid : portHolders(netstat.stdOut, port))
            if (!holders.contains(pid))
                holders << pid;
    for (const qint64 pid : holders) {
        const QStringList arguments{QStringLiteral("/F"), QStringLiteral("/PID"), QString::number(pid),
                                    QStringLiteral("/T")};
        co_await _runTimed(*_platform.runner, QStringLiteral("taskkill"), arguments,
                           _platform.timings.portHolderKillLimit, true);
        if (!self)
            co_return;
    }
    co_await _cleanupTunResiduals();
    if (!self)
        co_return;
    co_await async::sleep(_platform.timings.afterOrphansPause);
}

DataplaneState WindowsVpnEngine::parseDataplaneState(const QString& output) {
    const QStringList lines = output.trimmed().split(QLatin1Char('\n'));
    // Only the last line counts, so warnings printed ahead of the result do no harm. Empty output
    // still splits into one empty line, which has too few parts and gives the all-negative state.
    const QStringList parts = lines.last().trimmed().split(QLatin1Char('|'));
    if (parts.size() < 5)
        return {};
    DataplaneState state;
    state.tunUp = parts[0].toLower() == QLatin1String("true");
    state.tunIp = parts[1];
    const qint64 halfLow = parts[2].toLongLong();
    const qint64 halfHigh = parts[3].toLongLong();
    state.routes = halfLow >= 1 && halfHigh > 0;
    state.bypass = parts[4].toLongLong() > 0;
    return state;
}

QCoro::Task<DataplaneState> WindowsVpnEngine::_probeOwnedDataplane() {
    // The five output fields must keep the order that parseDataplaneState() reads. `@(...)` makes
    // .Count work for no route or a single one. The bypass count is not limited to an interface,
    // since that route leaves through the physical adapter.
    const QString script =
        QStringLiteral(
            "$ad = Get-NetAdapter -Name 'VpnLindra' -ErrorAction SilentlyContinue\n"
            "$tunUp = [bool]($ad -and $ad.Status -eq 'Up')\n"
            "$ip = ''\n"
            "if ($tunUp) {\n"
            "  $a = Get-NetIPAddress -InterfaceAlias 'VpnLindra' -AddressFamily IPv4 -ErrorAction "
            "SilentlyContinue |\n"
            "    Select-Object -First 1\n"
            "  if ($a) { $ip = '{0}/{1}' -f $a.IPAddress, $a.PrefixLength }\n"
            "}\n"
            "$r1 = @(Get-NetRoute -DestinationPrefix '0.0.0.0/1' -ErrorAction SilentlyContinue |\n"
            "  Where-Object { $_.InterfaceAlias -match 'VpnLindra' }).Count\n"
            "$r2 = @(Get-NetRoute -DestinationPrefix '128.0.0.0/1' -ErrorAction SilentlyContinue |\n"
            "  Where-Object { $_.InterfaceAlias -match 'VpnLindra' }).Count\n"
            "$by = @(Get-NetRoute -DestinationPrefix '%1/32' -ErrorAction SilentlyContinue).Count\n"
            "Write-Output ('{0}|{1}|{2}|{3}|{4}' -f $tunUp, $ip, $r1, $r2, $by)")
            .arg(_platform.settings.VpnServerIp);
    const ProcessResult result =
        co_await _runPowerShell(_platform, script, _platform.timings.dataplaneProbeLimit);
    co_return parseDataplaneState(result.stdOut);
}

QCoro::Task<> WindowsVpnEngine::disconnect() {
    QPointer<WindowsVpnEngine> self(this);
    // Raised before the stop below, which takes the current value as its own generation: a session
    // set up as 5 is met by a stop of generation 6 and is not mistaken for a newer one.
    ++_generation;
    _cancelWatcher();

    // The fallback's failure is the one failure of a disconnect; it is passed on at once.
    bool restored = true;
    try {
        // The proxy goes back before the core is stopped; in the other order, programs would for a
        // while be sent to a local port where nobody answers.
        co_await _setProxy();
    } catch (...) {
        restored = false;
    }
    if (!self)
        throw engineDestroyed();
    // The flag carries the failure out of the handler, because co_await is not allowed inside a
    // catch block.
    if (!restored)
        co_await _clearOurProxyIfPresent(_platform);
    if (!self)
        throw engineDestroyed();

    co_await _stopOurXray(QStringLiteral("disconnect"));
    if (!self)
        throw engineDestroyed();
    // _stopOurXray() swallows its failures, so whether it worked has to be found out by looking at
    // the processes, the adapter and the routes again.
    const QList<qint64> leftover = co_await _findOwnedXrayPidsByPath();
    if (!self)
        throw engineDestroyed();
    const DataplaneState state = co_await _probeOwnedDataplane();
    if (!self)
        throw engineDestroyed();
    // Any single leftover is enough for one more rollback. There is no third round and no further
    // check, so a disconnect always comes to an end even if something cannot be removed.
    if (!leftover.isEmpty() || state.tunUp || state.routes || state.bypass) {
        QStringList ids;
        for (const qint64 pid : leftover)
            ids << QString::number(pid);
        const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
        co_await _diag(QStringLiteral("disconnect_guard_retry leftover_pids=%1 tun=%2 routes=%3")
                           .arg(ids.join(QLatin1Char(',')), flag(state.tunUp), flag(state.routes)));
        if (!self)
            throw engineDestroyed();
        co_await _stopOurXray(QStringLiteral("disconnect_guard"));
        if (!self)
            throw engineDestroyed();
    }
    try {
        co_await _clearOurProxyIfPresent(_platform);
    } catch (...) {
        // The proxy was restored above; a second clearing that fails changes nothing.
    }
    if (!self)
        throw engineDestroyed();
    // Cleared before the emit, because the callback runs synchronously and may read mode().
    // Nothing of the engine is used after the emit.
    _mode.clear();
    _emit(QStringLiteral("DISCONNECTED"));
}
