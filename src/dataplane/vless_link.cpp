#include "dataplane/vless_link.h"

#include <QStringList>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One query component percent-decoded, '+' read as a blank; a '%' that does not start an escape
// of two hexadecimal digits stays as written.
QString decodeQueryComponent(const QString& component) {
    const QByteArray raw = component.toUtf8();
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
            bytes += ' ';
        } else if (raw[i] == '%' && i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 &&
                   hexValue(raw[i + 2]) >= 0) {
            bytes += char(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
            i += 2;
        } else {
            bytes += raw[i];
        }
    }
    return QString::fromUtf8(bytes);
}

// The scheme's "://" opens the authority, which ends at the first "/", "?" or "#"; the user
// information is the authority's text before its "@", as written. The query runs from the first
// "?" after the authority to the "#" of the remark; of several "fp" parameters the last counts, as
// in a map of parameters, and "fp" without "=" is present and empty.
} // namespace

VlessLink readVlessLink(QString link) {
    const qsizetype vless = link.indexOf(QLatin1String("vless://"));
    if (vless >= 0)
        link.replace(vless, 8, QStringLiteral("https://"));
    VlessLink parts;
    const qsizetype scheme = link.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return parts;
    const qsizetype authorityStart = scheme + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < link.size() && link[authorityEnd] != QLatin1Char('/') &&
           link[authorityEnd] != QLatin1Char('?') && link[authorityEnd] != QLatin1Char('#'))
        ++authorityEnd;
    const QString authority = link.mid(authorityStart, authorityEnd - authorityStart);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        parts.userInfo = authority.left(at);
    const QString hostAndPort = authority.mid(at + 1);
    const qsizetype colon = hostAndPort.lastIndexOf(QLatin1Char(':'));
    parts.host = colon < 0 ? hostAndPort : hostAndPort.left(colon);

    const qsizetype remark = link.indexOf(QLatin1Char('#'), authorityEnd);
    const qsizetype query = link.indexOf(QLatin1Char('?'), authorityEnd);
    if (query < 0 || (remark >= 0 && remark < query))
        return parts;
    const qsizetype queryEnd = remark < 0 ? link.size() : remark;
    for (const QString& pair : link.mid(query + 1, queryEnd - query - 1).split(QLatin1Char('&'))) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        if (decodeQueryComponent(equals < 0 ? pair : pair.left(equals)) == QLatin1String("fp"))
            parts.fingerprint = equals < 0 ? QString() : decodeQueryComponent(pair.mid(equals + 1));
    }
    return parts;
}
