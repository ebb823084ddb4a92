/*
 * Holds the engine's shared services: status reports, the diagnostic log, the paths in its working
 * folder and the wait for the local HTTP port. The log and the path coroutines go through _dir,
 * which creates the folder on first use and keeps its path in _dirCache. When there is no usable
 * folder _dir throws; _diag swallows that, while the path coroutines pass it on to their caller.
 */
#include "dataplane/windows/windows_vpn_engine.h"
#include "dataplane/reachability.h"

#include "common/async.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/stdout_log.h"
#include "platform/core_launcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

WindowsVpnEngine::WindowsVpnEngine(StatusCallback onStatus, EnginePlatform platform)
    : _onStatus(std::move(onStatus)), _platform(std::move(platform)) {}

WindowsVpnEngine::~WindowsVpnEngine() = default;

AppError WindowsVpnEngine::engineDestroyed() {
    return AppError::plain(QStringLiteral("Подключение прервано: VPN-движок закрыт."));
}

// The texts are taken by value so that the coroutine frame owns them while it waits; `runner` is
// only referenced and must outlive the run.
QCoro::Task<ProcessResult> WindowsVpnEngine::_runTimed(CommandRunner& runner, QString executable,
                                                       QStringList arguments,
                                                       std::chrono::milliseconds limit) {
    CommandSpec command{std::move(executable), std::move(arguments), false, limit};
    co_return co_await runner.run(std::move(command));
}

QString windowsSystemDirectory() {
#ifdef Q_OS_WIN
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    // A buffer that is too small gives the size needed, not 0, so both bounds are checked before
    // the buffer is read.
    if (length > 0 && length < MAX_PATH)
        return QString::fromWCharArray(buffer, int(length));
#endif
    return QStringLiteral("C:\\Windows\\System32");
}

QString WindowsVpnEngine::_systemProgram(const EnginePlatform& platform, const QString& name) {
    const QString dir = platform.systemDirectory ? platform.systemDirectory() : windowsSystemDirectory();
    return dir + QLatin1Char('\\') + name;
}

void WindowsVpnEngine::_emit(const QString& state) {
    // Cleared before the status is built, so a DISCONNECTED report carries an empty mode and
    // mode() agrees with it inside the callback.
    if (state == QLatin1String("DISCONNECTED"))
        _mode.clear();
    const AppVpnStatus status(QStringLiteral("00:00:00"), 0, 0, 0, 0, state, _mode);
    _onStatus(status);
}

QString WindowsVpnEngine::diagLine(std::chrono::system_clock::time_point now, qint64 pid,
                                   const QString& message) {
    return isoTimestamp(now, Qt::LocalTime) + QStringLiteral(" pid=") + QString::number(pid) +
           QLatin1Char(' ') + message;
}

QCoro::Task<> WindowsVpnEngine::_diag(QString message) {
    const QString line =
        diagLine(std::chrono::system_clock::now(), QCoreApplication::applicationPid(), message);
    try {
        const QString dir = co_await _dir();
        const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
        const QString path = joinPath(dir, QStringLiteral("diag.log"));
        if (!_removeLink(path))
            co_return;
        QFile log(path);
        // With the limit at 262,144 bytes, a log of 262,100 takes a 44-byte line but is moved
        // aside for a 45-byte one; an empty or missing log is never moved, however long the line.
        if (log.size() > 0 && log.size() + bytes.size() > kDiagLogLimit) {
            const QString previous = path + QStringLiteral(".1");
            // QFile::rename does not overwrite, so the older copy has to go first.
            QFile::remove(previous);
            QFile::rename(path, previous);
        }
        if (log.open(QIODevice::WriteOnly | QIODevice::Append)) {
            log.write(bytes);
            log.flush();
        }
    } catch (...) {
        // A log that cannot be written must never break the step that writes it.
    }
    writeStdoutLine(QStringLiteral("VPN_DIAG ") + message);
}

bool WindowsVpnEngine::_removeLink(const QString& path) {
    const QFileInfo info(path);
    if (!info.isSymbolicLink() && !info.isJunction())
        return true;
    // QFile::remove takes links to files; rmdir takes directory links and junctions, leaving the
    // target's contents alone.
    return QFile::remove(path) || QDir().rmdir(path);
}

QCoro::Task<QString> WindowsVpnEngine::_dir() {
    // A copy: QCoro 0.8 moves from an lvalue given to co_return, which would empty the cache.
    if (_dirCache)
        co_return QString(*_dirCache);
    const QString base = _platform.appSupportDirectory ? _platform.appSupportDirectory() : QString();
    if (base.isEmpty())
        throw AppError::plain(QStringLiteral("application-support directory is unknown"));
    const QString dir = joinPath(base, QStringLiteral("vpnlindra_xray"));
    // mkpath accepts a link to an existing folder as the folder itself, so the link must go first.
    if (!_removeLink(dir) || !QDir().mkpath(dir))
        throw AppError::plain(QStringLiteral("cannot create directory %1").arg(dir));
    // Set only once the folder exists, so after a failure the next call tries again.
    _dirCache = dir;
    co_return dir;
}

QCoro::Task<QString> WindowsVpnEngine::_xrayExe() {
    const QString dir = co_await _dir();
    co_return joinPath(dir, QStringLiteral("xray.exe"));
}

QCoro::Task<QString> WindowsVpnEngine::_pidFile() {
    const QString dir = co_await _dir();
    co_return joinPath(dir, QStringLiteral("xray.pid"));
}

QCoro::Task<QString> WindowsVpnEngine::_sessionOwnerFile() {
    const QString dir = co_await _dir();
    co_return joinPath(dir, QStringLiteral("session_owner.json"));
}

QCoro::Task<bool> WindowsVpnEngine::_portOpen(quint16 port) {
    co_return co_await reachability::localPortOpen(port, _platform.timings.portConnectLimit);
}

// Pauses after each failed try, the last included: at the default 400 ms and 250 ms, 20 attempts
// take about 13 s at most. With 0 attempts nothing is probed and the answer is false.
QCoro::Task<bool> WindowsVpnEngine::_waitPort(int attempts) {
    QPointer<WindowsVpnEngine> self(this);
    const auto pause = _platform.timings.portRetryPause;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const bool open = co_await _portOpen(kHttpPort);
        if (!self)
            co_return false;
        if (open)
            co_return true;
        co_await async::sleep(pause);
        if (!self)
            co_return false;
    }
    co_return false;
}
