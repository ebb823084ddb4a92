/*
 * Defines the logging categories and hides secrets in text before it is logged. Free text passes
 * through an ordered list of patterns, while single tokens and addresses have direct functions.
 */
#include "common/logging.h"

#include <QRegularExpression>

Q_LOGGING_CATEGORY(vlCommon, "vl.common")
Q_LOGGING_CATEGORY(vlApi, "vl.api")
Q_LOGGING_CATEGORY(vlDataplane, "vl.dataplane")
Q_LOGGING_CATEGORY(vlSession, "vl.session")
Q_LOGGING_CATEGORY(vlUi, "vl.ui")

namespace redact {

namespace {

const QString kHidden = QStringLiteral("***");

// Each pattern keeps its first group and hides the rest of the match.
struct Rule {
    QRegularExpression pattern;
    QString replacement;
};

const QList<Rule>& rules() {
    static const QList<Rule> all{
        {QRegularExpression(QStringLiteral(R"((\bBearer\s+)[^\s"',;]+)"),
                            QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("\\1***")},
        {QRegularExpression(QStringLiteral(R"((["']?\w*token["']?\s*[:=]\s*["']?)[^\s"'&,;}]+)"),
                            QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("\\1***")},
        {QRegularExpression(QStringLiteral(R"((vless://[^@/?#\s]{0,8})[^@/?#\s]*@)"),
                            QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("\\1***@")},
        {QRegularExpression(QStringLiteral(R"([\w.%+-]+@([\w-]+(\.[\w-]+)*\.[A-Za-z]{2,}))")),
         QStringLiteral("***@\\1")},
    };
    return all;
}

} // namespace

QString token(const QString& token) {
    // An empty token stays empty, so a log still shows that there was none.
    return token.isEmpty() ? QString() : kHidden;
}

QString email(const QString& email) {
    // Text without an "@" is hidden entirely.
    const qsizetype at = email.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? kHidden : kHidden + email.mid(at);
}

QString vlessLink(const QString& link) {
    return secrets(link);
}

QString secrets(const QString& text) {
    QString result = text;
    for (const Rule& rule : rules())
        result.replace(rule.pattern, rule.replacement);
    return result;
}

} // namespace redact
