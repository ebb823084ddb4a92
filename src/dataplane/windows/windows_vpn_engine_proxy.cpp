// The per-user system proxy: this system never points it at the core; it only removes a setting
// that points at the core's local ports and puts back a backed-up foreign proxy. All registry work
// goes through reg.exe under one process-wide lock.

#include "dataplane/windows/windows_vpn_engine.h"

#include "common/errors.h"
#include "common/paths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

// Clears the core's address out of the user's proxy settings and restores a saved foreign proxy,
// by running reg.exe and reading its printed output. `_setProxy` and `clearStaleSystemProxy` both
// enter through `_withProxyLock`, which runs a body while holding the lock. Each body wipes first
// and restores second, but `_clearOurProxyBody` stops early unless the current server is the
// core's. Registry values are written before `_notifyProxyChanged` tells running programs, and the
// backup is removed last.
const QString kInternetSettingsKey =
    QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
const QString kProxyEnable = QStringLiteral("ProxyEnable");
const QString kProxyServer = QStringLiteral("ProxyServer");
const QString kProxyOverride = QStringLiteral("ProxyOverride");

CommandSpec regCommand(const EnginePlatform& platform, QStringList arguments) {
    return CommandSpec{WindowsVpnEngine::_systemProgram(platform, QStringLiteral("reg.exe")),
                       std::move(arguments), false, platform.timings.regLimit};
}

} // namespace

// Shared by all engines in the process, because they change the same registry key. It covers the
// whole sequence of reading, deciding and writing, so two sequences cannot interleave.
AsyncMutex WindowsVpnEngine::_proxyLock;
// Empty until the first notice, which therefore always goes out. The steady clock keeps changes of
// the system time from stretching or cutting the throttle.
std::optional<std::chrono::steady_clock::time_point> WindowsVpnEngine::_lastProxyNotifyAt;

QString WindowsVpnEngine::proxyNotifyScript() {
    // PowerShell accepts the closing `"@` only at the very start of a line, so this text must not
    // be indented. The type test avoids defining WinInet twice in one session, which Add-Type
    // refuses.
    return QStringLiteral(R"(if (-not ([System.Management.Automation.PSTypeName]'WinInet').Type) {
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
)");
}

bool WindowsVpnEngine::_isOurProxyServer(const std::optional<QString>& server) {
    if (!server || server->isEmpty())
        return false;
    // The ports are written out here instead of being taken from `kSocksPort` and `kHttpPort`, so
    // a change of port has to touch both places.
    static const QString markers[] = {QStringLiteral("127.0.0.1:10809"), QStringLiteral("localhost:10809"),
                                      QStringLiteral("127.0.0.1:10808"), QStringLiteral("localhost:10808")};
    return std::any_of(std::begin(markers), std::end(markers),
                       [&](const QString& marker) { return server->contains(marker, Qt::CaseSensitive); });
}

// Gives nullopt when the output has no line for the value, which covers a missing value as well as
// a reg.exe that did not run. A line such as "ProxyEnable    REG_DWORD    0x1" gives "0x1", so
// numbers come back as printed, not converted.
QCoro::Task<std::optional<QString>> WindowsVpnEngine::_regQuery(const EnginePlatform& platform,
                                                                QString valueName) {
    const QStringList arguments{QStringLiteral("query"), kInternetSettingsKey, QStringLiteral("/v"),
                                valueName};
    const ProcessResult result = co_await platform.runner->run(regCommand(platform, arguments));
    const QString output = result.stdOut + QLatin1Char('\n') + result.stdErr;
    // The name is escaped so that it is matched literally, whatever characters it has.
    const QRegularExpression pattern(
        QRegularExpression::escape(valueName) + QStringLiteral(R"(\s+REG_\w+\s+(.*))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pattern.match(output);
    if (!match.hasMatch())
        co_return std::nullopt;
    co_return match.captured(1).trimmed();
}

// Writes `ProxyEnable` and no other value. The /f switch overwrites without asking; otherwise
// reg.exe would wait for an answer until its time limit. Only a failure to start throws.
QCoro::Task<> WindowsVpnEngine::_regSetDword(const EnginePlatform& platform, qint64 value) {
    const QStringList arguments{QStringLiteral("add"), kInternetSettingsKey,   QStringLiteral("/v"),
                                kProxyEnable,          QStringLiteral("/t"),   QStringLiteral("REG_DWORD"),
                                QStringLiteral("/d"),  QString::number(value), QStringLiteral("/f")};
    const ProcessResult result = co_await platform.runner->run(regCommand(platform, arguments));
    if (result.failedToStart)
        throw AppError::plain(QStringLiteral("reg: ") + result.stdErr);
}

QCoro::Task<> WindowsVpnEngine::_regSetSz(const EnginePlatform& platform, QString valueName, QString value) {
    const QStringList arguments{
        QStringLiteral("add"), kInternetSettingsKey,     QStringLiteral("/v"), valueName,
        QStringLiteral("/t"),  QStringLiteral("REG_SZ"), QStringLiteral("/d"), value,
        QStringLiteral("/f")};
    const ProcessResult result = co_await platform.runner->run(regCommand(platform, arguments));
    if (result.failedToStart)
        throw AppError::plain(QStringLiteral("reg: ") + result.stdErr);
}

QCoro::Task<> WindowsVpnEngine::_regDelete(const EnginePlatform& platform, QString valueName) {
    const QStringList arguments{QStringLiteral("delete"), kInternetSettingsKey, QStringLiteral("/v"),
                                valueName, QStringLiteral("/f")};
    // The result is ignored: deleting a value that does not exist makes reg.exe fail, yet leaves
    // the state that was wanted.
    co_await platform.runner->run(regCommand(platform, arguments));
}

std::optional<QString> WindowsVpnEngine::_backupFile(const EnginePlatform& platform) {
    // Only in the application's own folder: a file in the temporary folder could be planted by any
    // program, and its proxy would then be put in place.
    const QString base = platform.appSupportDirectory ? platform.appSupportDirectory() : QString();
    if (base.isEmpty())
        return std::nullopt;
    const QString dir = joinPath(base, QStringLiteral("vpnlindra_xray"));
    // The folder is created even when the caller only wants to read; `mkpath` also succeeds if it
    // already exists.
    if (!QDir().mkpath(dir))
        return std::nullopt;
    return joinPath(dir, QStringLiteral("proxy_backup.json"));
}

// A missing, unreadable or malformed backup gives a default result rather than an error, so a
// damaged file cannot stop the cleanup that comes before it.
ProxyBackup WindowsVpnEngine::_readProxyBackup(const EnginePlatform& platform) {
    const std::optional<QString> path = _backupFile(platform);
    if (!path)
        return {};
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    try {
        const Json backup = json::parse(file.readAll());
        if (!backup.is_object())
            return {};
        ProxyBackup result;
        // A backup without "enable" counts as switched off, and `_restoreBackup` will not apply
        // it.
        result.enable = json::integerTruncated(backup, "enable").value_or(0);
        const std::optional<QString> server = json::textOrNone(backup, "server");
        if (server && !server->isEmpty())
            result.server = server;
        return result;
    } catch (const AppError&) {
        return {};
    }
}

void WindowsVpnEngine::_clearProxyBackup(const EnginePlatform& platform) {
    if (const std::optional<QString> path = _backupFile(platform))
        QFile::remove(*path);
}

QCoro::Task<> WindowsVpnEngine::_withProxyLock(EnginePlatform platform, ProxyAction action) {
    // The guard stays in this coroutine's frame until the action has finished, so the lock is held
    // across all its suspensions.
    auto guard = co_await _proxyLock.lock();
    co_await action(std::move(platform));
}

QCoro::Task<> WindowsVpnEngine::_wipeOurProxyCompletely(const EnginePlatform& platform) {
    // A proxy of the user's own (a company's, say) is left exactly as it is: only a setting that
    // points at the core's ports, or one with no server at all, is switched off.
    const QString server = (co_await _regQuery(platform, kProxyServer)).value_or(QString());
    // A value that could not be read arrives here as an empty string and is treated like a setting
    // without a server.
    if (_isOurProxyServer(server) || server.trimmed().isEmpty()) {
        // The proxy is switched off before its server is removed, so it is not left enabled with a
        // blank server in between.
        co_await _regSetDword(platform, 0);
        // Blanked before being deleted: should the delete fail, an empty value remains instead of
        // the core's address.
        co_await _regSetSz(platform, kProxyServer, QString());
        co_await _regDelete(platform, kProxyServer);
    }
    // Only the entries that are exactly the server's or the exit's address leave the bypass list.
    if (const std::optional<QString> bypass = co_await _regQuery(platform, kProxyOverride)) {
        const QStringList entries = bypass->split(QLatin1Char(';'));
        QStringList kept;
        for (const QString& entry : entries)
            if (entry.trimmed() != platform.settings.ExpectedExitIp &&
                entry.trimmed() != platform.settings.VpnServerIp)
                kept << entry;
        // The list is written back only if an entry was dropped, and kept entries retain their own
        // spacing.
        if (kept.size() != entries.size()) {
            // Joining without separators shows whether anything but blanks is left. If the list
            // was the exit address followed by ";", one empty entry is kept, the join is empty and
            // the value is deleted.
            if (kept.join(QString()).trimmed().isEmpty())
                co_await _regDelete(platform, kProxyOverride);
            else
                co_await _regSetSz(platform, kProxyOverride, kept.join(QLatin1Char(';')));
        }
    }
    co_await _notifyProxyChanged(platform, true);
}

QCoro::Task<> WindowsVpnEngine::_restoreBackup(const EnginePlatform& platform, bool forceNotify) {
    const ProxyBackup backup = _readProxyBackup(platform);
    // A backup that names the core's own ports is refused, since restoring it would bring back the
    // very setting just removed.
    if (backup.enable == 1 && backup.server && !_isOurProxyServer(backup.server)) {
        // The server is written before the switch, so the proxy is not enabled while it still has
        // the old server or none.
        co_await _regSetSz(platform, kProxyServer, *backup.server);
        co_await _regSetDword(platform, 1);
        co_await _notifyProxyChanged(platform, forceNotify);
    }
    // Also reached when the backup was unusable, so it is not tried again. A throw from the writes
    // above skips this line and keeps the backup for a later attempt.
    _clearProxyBackup(platform);
}

QCoro::Task<> WindowsVpnEngine::_clearOurProxyBody(EnginePlatform platform) {
    const std::optional<QString> server = co_await _regQuery(platform, kProxyServer);
    // A foreign or absent server ends the work here, with the bypass list and the backup
    // untouched.
    if (!_isOurProxyServer(server.value_or(QString())))
        co_return;
    co_await _wipeOurProxyCompletely(platform);
    co_await _restoreBackup(platform, false);
}

QCoro::Task<> WindowsVpnEngine::_setProxyBody(EnginePlatform platform) {
    co_await _wipeOurProxyCompletely(platform);
    // Forced, because the wipe has just set `_lastProxyNotifyAt` and the throttle could otherwise
    // swallow this second notice.
    co_await _restoreBackup(platform, true);
}

QCoro::Task<> WindowsVpnEngine::_clearOurProxyIfPresent(EnginePlatform platform) {
    co_await _withProxyLock(std::move(platform), &WindowsVpnEngine::_clearOurProxyBody);
}

QCoro::Task<> WindowsVpnEngine::clearStaleSystemProxy(EnginePlatform platform) {
    // On a platform without this data plane nothing is run and the lock is not taken.
    if (!platform.windowsDataPlane)
        co_return;
    co_await _clearOurProxyIfPresent(std::move(platform));
}

QCoro::Task<> WindowsVpnEngine::_setProxy() {
    // The platform is copied into the call, so the sequence does not depend on the engine's own
    // member while it is suspended.
    co_await _withProxyLock(_platform, &WindowsVpnEngine::_setProxyBody);
}

QCoro::Task<> WindowsVpnEngine::_notifyProxyChanged(const EnginePlatform& platform, bool force) {
    const auto now = std::chrono::steady_clock::now();
    // With a throttle of 5 s, say, an unforced call 3 s after the last notice is dropped and does
    // not move the time stamp; one after 6 s goes out.
    if (!force && _lastProxyNotifyAt && now - *_lastProxyNotifyAt < platform.timings.proxyNotifyThrottle)
        co_return;
    // Stamped before the script runs, so a notice counts towards the throttle even if PowerShell
    // fails.
    _lastProxyNotifyAt = now;
    co_await _notifyProxyChangedBody(platform);
}

QCoro::Task<> WindowsVpnEngine::_notifyProxyChangedBody(const EnginePlatform& platform) {
    // The script goes inline: a script file in a folder the user can write could be replaced
    // between its writing and its run.
    co_await platform.runner->run(
        encodedPowerShellCommand(platform, proxyNotifyScript(), platform.timings.proxyNotifyLimit));
}
