#include "api/pinned_http.h"

#include "common/errors.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Bytes read as ASCII; a byte above 127 becomes the replacement character.
QString asciiText(QByteArrayView bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        text.append(code > 0x7f ? QChar(QChar::ReplacementCharacter) : QChar(code));
    }
    return text;
}

// A chunk size: hexadecimal digits with an optional sign; 0 when empty, not a number or too large.
qint64 chunkSize(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^([+-]?)([0-9A-Fa-f]+)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const qint64 magnitude = match.captured(2).toLongLong(&ok, 16);
    if (!ok)
        return 0;
    return match.captured(1) == QLatin1String("-") ? -magnitude : magnitude;
}

int statusOf(const QString& statusLine) {
    static const QRegularExpression pattern(QStringLiteral(R"(HTTP/\d\.\d\s+(\d+))"));
    const QRegularExpressionMatch match = pattern.match(statusLine);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const int status = match.captured(1).toInt(&ok);
    if (!ok)
        throw AppError::format(QStringLiteral("Invalid status code: %1").arg(match.captured(1)));
    return status;
}

} // namespace

namespace pinned_http {

qsizetype _indexOfHeaderEnd(const QByteArray& bytes) {
    return bytes.indexOf("\r\n\r\n");
}

qsizetype _findCrLf(const QByteArray& bytes, qsizetype start) {
    return bytes.indexOf("\r\n", std::max<qsizetype>(start, 0));
}

bool _holdsDeclaredBody(const QByteArray& received) {
    static const QRegularExpression lengthPattern(QStringLiteral(R"(content-length:\s*(\d+))"),
                                                  QRegularExpression::CaseInsensitiveOption);
    const qsizetype headEnd = _indexOfHeaderEnd(received);
    if (headEnd < 0)
        return false;
    const QRegularExpressionMatch match =
        lengthPattern.match(asciiText(QByteArrayView(received).first(headEnd)));
    if (!match.hasMatch())
        return false;
    bool ok = false;
    const qint64 length = match.captured(1).toLongLong(&ok);
    return ok && received.size() - (headEnd + 4) >= length;
}

HttpResponse _parseHttpResponse(const QByteArray& bytes) {
    const qsizetype headEnd = _indexOfHeaderEnd(bytes);
    if (headEnd < 0)
        throw AppError::http(QStringLiteral("Truncated HTTPS response from API"));
    const QStringList lines = asciiText(QByteArrayView(bytes).first(headEnd)).split(QStringLiteral("\r\n"));
    QByteArray body = bytes.mid(headEnd + 4);
    const int status = statusOf(lines.first());

    HttpResponse::Headers headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    if (headers.value(QStringLiteral("transfer-encoding")).toLower().contains(QLatin1String("chunked")))
        body = _decodeChunked(body);
    return HttpResponse(status, headers, body);
}

QByteArray _decodeChunked(const QByteArray& bytes) {
    const qsizetype n = bytes.size();
    QByteArray output;
    qsizetype position = 0;
    while (position < n) {
        const qsizetype lineEnd = _findCrLf(bytes, position);
        if (lineEnd < 0)
            break;
        const QString sizeLine =
            asciiText(QByteArrayView(bytes).sliced(position, lineEnd - position)).trimmed();
        const qint64 size = chunkSize(sizeLine.section(QLatin1Char(';'), 0, 0).trimmed());
        if (size == 0)
            break;
        if (size < 0)
            throw AppError::range(QStringLiteral("Invalid chunk size: %1").arg(size));
        const qsizetype start = lineEnd + 2;
        // An incomplete last chunk is dropped.
        if (size > n - start)
            break;
        output.append(QByteArrayView(bytes).sliced(start, size));
        position = start + size + 2;
    }
    return output;
}

} // namespace pinned_http
