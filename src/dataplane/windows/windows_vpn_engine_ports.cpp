// Clearing the two local proxy ports before a connect: after the own cores are stopped, whatever
// still listens on them is ended, whoever owns it.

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

QCoro::Task<> WindowsVpnEngine::_killOrphans(std::optional<qint64> forGeneration) {
    QPointer<WindowsVpnEngine> self(this);
    // The port holders are ended whoever they are, so only while the attempt that asked is still
    // current: once a newer attempt (or the connect limit) has advanced the generation, a holder
    // that netstat names may already be the newer attempt's core.
    const qint64 owner = forGeneration.value_or(_generation);
    const auto current = [this, &self, owner] { return self && _generation == owner; };
    co_await _stopOurXray(QStringLiteral("kill_orphans"), owner);
    if (!current())
        co_return;
    const QStringList netstatArguments{QStringLiteral("-ano")};
    const ProcessResult netstat =
        co_await _runTimed(*_platform.runner, _systemProgram(_platform, QStringLiteral("netstat.exe")),
                           netstatArguments, _platform.timings.netstatLimit);
    if (!current())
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
        co_await _runTimed(*_platform.runner, _systemProgram(_platform, QStringLiteral("taskkill.exe")),
                           arguments, _platform.timings.portHolderKillLimit);
        if (!current())
            co_return;
    }
    co_await _cleanupTunResiduals();
    if (!current())
        co_return;
    co_await async::sleep(_platform.timings.afterOrphansPause);
}
