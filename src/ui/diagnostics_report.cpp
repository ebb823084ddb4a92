#include "ui/diagnostics_report.h"

#include "common/logging.h"
#include "common/paths.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>

namespace {

constexpr qint64 kReadBlock = qint64{64} * 1024;

// VLESS user ids also appear outside links (the core's configuration, the engine's own lines).
QString hideIds(const QString& text) {
    static const QRegularExpression id(QStringLiteral(
        R"(\b([0-9A-Fa-f]{8})-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\b)"));
    QString result = text;
    return result.replace(id, QStringLiteral("\\1***"));
}

QString hidden(const QString& text) {
    return hideIds(redact::secrets(text));
}

} // namespace

DiagnosticsFacts DiagnosticsFacts::current(QString language, VpnLifecycle lifecycle, QString lastError,
                                           QString engineDirectory) {
    DiagnosticsFacts facts;
    facts.appVersion = QStringLiteral(VPNLINDRA_VERSION);
    facts.operatingSystem = QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelType() +
                            QLatin1Char(' ') + QSysInfo::kernelVersion() + QStringLiteral(", ") +
                            QSysInfo::currentCpuArchitecture() + QLatin1Char(')');
    facts.language = std::move(language);
    facts.lifecycle = lifecycle;
    facts.lastError = std::move(lastError);
    facts.engineDirectory = std::move(engineDirectory);
    return facts;
}

QStringList lastLines(const QString& path, int count, qint64 byteLimit) {
    QFile file(path);
    if (count <= 0 || !file.open(QIODevice::ReadOnly) || file.size() == 0)
        return {};
    const qint64 size = file.size();
    const qint64 floor = std::max<qint64>(0, size - byteLimit);
    qint64 start = size;
    QByteArray tail;
    // One more line end than lines wanted marks where the first of them begins.
    while (start > floor && tail.count('\n') <= count) {
        const qint64 block = std::min(kReadBlock, start - floor);
        start -= block;
        if (!file.seek(start))
            return {};
        tail.prepend(file.read(block));
    }
    if (tail.endsWith('\n'))
        tail.chop(1);
    QList<QByteArray> pieces = tail.split('\n');
    // The first piece is whole only when the read reached the start of the file.
    if (start > 0)
        pieces.removeFirst();
    if (pieces.size() > count)
        pieces.erase(pieces.begin(), pieces.end() - count);
    QStringList lines;
    lines.reserve(pieces.size());
    for (QByteArray& piece : pieces) {
        if (piece.endsWith('\r'))
            piece.chop(1);
        lines.append(QString::fromUtf8(piece));
    }
    return lines;
}

QString diagnosticsReport(const DiagnosticsFacts& facts) {
    const QString logPath = joinPath(facts.engineDirectory, QStringLiteral("diag.log"));
    const QStringList log =
        facts.engineDirectory.isEmpty() ? QStringList() : lastLines(logPath, kDiagnosticsLogLines);
    QStringList report{
        QStringLiteral("VPN Lindra diagnostics"),
        QStringLiteral("Version: ") + facts.appVersion,
        QStringLiteral("OS: ") + facts.operatingSystem,
        QStringLiteral("Language: ") + facts.language,
        QStringLiteral("VPN: ") + lifecycleText(facts.lifecycle),
        QStringLiteral("Last error: ") +
            (facts.lastError.isEmpty() ? QStringLiteral("none") : hidden(facts.lastError)),
    };
    if (log.isEmpty()) {
        report.append(QStringLiteral("diag.log: empty or missing"));
    } else {
        report.append(QStringLiteral("diag.log, last %1 lines:").arg(log.size()));
        for (const QString& line : log)
            report.append(hidden(line));
    }
    return report.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
