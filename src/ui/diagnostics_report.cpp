#include "ui/diagnostics_report.h"

#include "common/logging.h"
#include "common/paths.h"
#include "common/settings.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <optional>

namespace {

constexpr qint64 kReadBlock = qint64{64} * 1024;

// VLESS user ids also appear outside links (the core's configuration, the engine's own lines).
QString hideIds(const QString& text) {
    static const QRegularExpression id(QStringLiteral(
        R"(\b([0-9A-Fa-f]{8})-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\b)"));
    QString result = text;
    return result.replace(id, QStringLiteral("\\1***"));
}

const QString kHomeMark = QStringLiteral("%USERPROFILE%");
const QString kIpv4Mask = QStringLiteral("x.x.x.x");
const QString kIpv6Mask = QStringLiteral("x:x:x:x:x:x:x:x");

// Every mention of the home folder, whatever its separators ("C:\Users\olga", "C:/Users/olga", the
// doubled backslashes of a JSON text) and letter case (Windows paths have none), but not a longer
// name that begins like it ("/home/ol" in "/home/olga"). None for a home of "/" or none, which names
// nobody.
std::optional<QRegularExpression> homeMention(const QString& home) {
    static const QRegularExpression separator(QStringLiteral(R"([\\/])"));
    const QStringList parts = home.split(separator, Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return std::nullopt;
    const QString separators = QStringLiteral(R"([\\/]+)");
    QStringList escaped;
    for (const QString& part : parts)
        escaped.append(QRegularExpression::escape(part));
    QString pattern = escaped.join(separators);
    if (home.startsWith(QLatin1Char('/')) || home.startsWith(QLatin1Char('\\')))
        pattern.prepend(separators);
    pattern += QStringLiteral(R"((?![\w-]|\.\w))");
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::UseUnicodePropertiesOption);
}

bool shown(const QHostAddress& address, const QList<QHostAddress>& shownAddresses) {
    if (address.isLoopback())
        return true;
    return std::any_of(shownAddresses.begin(), shownAddresses.end(), [&](const QHostAddress& kept) {
        return kept.isEqual(address, QHostAddress::ConvertV4MappedToIPv4);
    });
}

// Replaces each match of `candidates` that is an address of `protocol` and not shown with `mask`.
QString maskAddresses(const QString& text, const QRegularExpression& candidates,
                      QAbstractSocket::NetworkLayerProtocol protocol, const QString& mask,
                      const QList<QHostAddress>& shownAddresses) {
    QString result;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator matches = candidates.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QHostAddress address(match.captured());
        if (address.protocol() != protocol || shown(address, shownAddresses))
            continue;
        result += QStringView(text).mid(copied, match.capturedStart() - copied);
        result += mask;
        copied = match.capturedEnd();
    }
    result += QStringView(text).mid(copied);
    return result;
}

QString hideAddresses(const QString& text, const QList<QHostAddress>& shownAddresses) {
    // Candidates only: each is checked as an address before it is masked, so that times ("12:30:45"),
    // hardware addresses and versions with a part above 255 stay.
    static const QRegularExpression ipv6(QStringLiteral(
        R"((?<![\w:.])(?:[0-9A-Fa-f]{0,4}:){2,7}(?:\d{1,3}(?:\.\d{1,3}){3}|[0-9A-Fa-f]{0,4})(?![\w:]|\.\d))"));
    static const QRegularExpression ipv4(QStringLiteral(R"((?<![\w.])\d{1,3}(?:\.\d{1,3}){3}(?!\w|\.\d))"));
    const QString withoutIpv6 =
        maskAddresses(text, ipv6, QAbstractSocket::IPv6Protocol, kIpv6Mask, shownAddresses);
    return maskAddresses(withoutIpv6, ipv4, QAbstractSocket::IPv4Protocol, kIpv4Mask, shownAddresses);
}

// What the report may show of a text from the program or its log.
class Hider {
public:
    explicit Hider(const DiagnosticsFacts& facts) : _home(homeMention(facts.homeDirectory)) {
        for (const QString& text : facts.shownAddresses) {
            const QHostAddress address(text);
            if (!address.isNull())
                _shownAddresses.append(address);
        }
    }

    QString operator()(const QString& text) const {
        QString result = hideIds(redact::secrets(text));
        if (_home)
            result.replace(*_home, kHomeMark);
        return hideAddresses(result, _shownAddresses);
    }

private:
    std::optional<QRegularExpression> _home;
    QList<QHostAddress> _shownAddresses;
};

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
    facts.homeDirectory = QDir::homePath();
    const Settings& settings = appSettings();
    facts.shownAddresses = QStringList{settings.VpnServerIp, settings.ExpectedExitIp};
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
    const Hider hidden(facts);
    QStringList report{
        QStringLiteral("VPN Lindra diagnostics (home folder as ") + kHomeMark +
            QStringLiteral(", other addresses as ") + kIpv4Mask + QStringLiteral(" and ") + kIpv6Mask +
            QLatin1Char(')'),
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
