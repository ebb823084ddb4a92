// Clearing the two local proxy ports before a connect: after the own cores are stopped, a core of
// ours still listening on them is ended; another program's listener is reported, never ended.

#include "dataplane/windows/windows_vpn_engine.h"

#include "common/async.h"

#include <QRegularExpression>

QList<qint64> WindowsVpnEngine::portHolders(const QString& netstatOutput, quint16 port) {
    QList<qint64> pids;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QString needle = QStringLiteral(":%1").arg(port);
    for (const QString& line : netstatOutput.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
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

QCoro::Task<QList<qint64>> WindowsVpnEngine::_killOrphans(std::optional<qint64> forGeneration) {
    QPointer<WindowsVpnEngine> self(this);
    // Only while the attempt that asked is still current: once a newer attempt (or the connect
    // limit) has advanced the generation, a holder that netstat names may be the newer core.
    const qint64 owner = forGeneration.value_or(_generation);
    const auto current = [this, &self, owner] { return self && _generation == owner; };
    QList<qint64> foreign;
    co_await _stopOurXray(QStringLiteral("kill_orphans"), owner);
    if (!current())
        co_return foreign;
    const QStringList netstatArguments{QStringLiteral("-ano")};
    const ProcessResult netstat =
        co_await _runTimed(*_platform.runner, _systemProgram(_platform, QStringLiteral("netstat.exe")),
                           netstatArguments, _platform.timings.netstatLimit);
    if (!current())
        co_return foreign;
    QList<qint64> holders;
    const quint16 ports[] = {kSocksPort, kHttpPort};
    for (const quint16 port : ports)
        for (const qint64 pid : portHolders(netstat.stdOut, port))
            if (!holders.contains(pid))
                holders << pid;
    for (const qint64 pid : holders) {
        const bool ours = co_await _pidIsOwnedXray(pid);
        if (!current())
            co_return foreign;
        if (!ours) {
            // Another program's listener (another user's, a proxy of the user's own) is left alone.
            foreign << pid;
            continue;
        }
        const QStringList arguments{QStringLiteral("/F"), QStringLiteral("/PID"), QString::number(pid)};
        co_await _runTimed(*_platform.runner, _systemProgram(_platform, QStringLiteral("taskkill.exe")),
                           arguments, _platform.timings.portHolderKillLimit);
        if (!current())
            co_return foreign;
    }
    co_await _cleanupTunResiduals();
    if (!current())
        co_return foreign;
    co_await async::sleep(_platform.timings.afterOrphansPause);
    co_return foreign;
}
