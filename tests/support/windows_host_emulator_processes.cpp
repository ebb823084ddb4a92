// Processes as the data plane sees them: image paths, the search for cores, netstat and taskkill.

#include "support/windows_host_emulator.h"

#include <QRegularExpression>

bool WindowsHostEmulator::hasProcess(qint64 pid) const {
    return std::any_of(processes.begin(), processes.end(),
                       [pid](const Process& process) { return process.pid == pid; });
}

std::optional<ProcessResult> WindowsHostEmulator::processScript(const QString& script) const {
    static const QRegularExpression imagePath(QStringLiteral(R"(\n\[VLPath\]::Get\((\d+)\)$)"));
    static const QRegularExpression ownedSearch(QStringLiteral(R"(^\$exp='((?:[^']|'')*)'\n)"));
    if (const QRegularExpressionMatch m = imagePath.match(script); m.hasMatch()) {
        const qint64 pid = m.captured(1).toLongLong();
        for (const Process& process : processes)
            if (process.pid == pid)
                return ProcessResult{0, process.imagePath + QStringLiteral("\r\n"), QString()};
        return ProcessResult{0, QStringLiteral("\r\n"), QString()};
    }
    if (const QRegularExpressionMatch m = ownedSearch.match(script);
        m.hasMatch() && script.contains(QLatin1String("Get-Process -Name xray"))) {
        const QString expected = powerShellUnquoted(m.captured(1));
        QString out;
        for (const Process& process : processes) {
            if (process.name.compare(QLatin1String("xray"), Qt::CaseInsensitive) != 0 ||
                process.imagePath.isEmpty())
                continue;
            const QString normalized =
                process.imagePath.toLower().replace(QLatin1Char('/'), QLatin1Char('\\'));
            if (normalized == expected || normalized.endsWith(QLatin1String("\\vpnlindra_xray\\xray.exe")))
                out += QString::number(process.pid) + QStringLiteral("\r\n");
        }
        return ProcessResult{0, out, QString()};
    }
    return std::nullopt;
}

ProcessResult WindowsHostEmulator::netstat() const {
    QString out =
        QStringLiteral("\r\nActive Connections\r\n\r\n  Proto  Local Address          Foreign Address        "
                       "State           PID\r\n");
    for (const Socket& socket : sockets)
        out += QStringLiteral("  TCP    %1 %2 %3 %4\r\n")
                   .arg(socket.local, -22)
                   .arg(socket.remote, -22)
                   .arg(socket.state, -15)
                   .arg(socket.pid);
    return {0, out, QString()};
}

ProcessResult WindowsHostEmulator::taskkill(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("/PID"));
    const qint64 pid = at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toLongLong() : 0;
    if (!hasProcess(pid))
        return {128, QString(), QStringLiteral("ERROR: The process \"%1\" not found.\r\n").arg(pid)};
    processes.removeIf([pid](const Process& process) { return process.pid == pid; });
    sockets.removeIf([pid](const Socket& socket) { return socket.pid == pid; });
    return {0, QStringLiteral("SUCCESS: The process with PID %1 has been terminated.\r\n").arg(pid),
            QString()};
}
