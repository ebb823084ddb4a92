/*
 * Holds a received response and turns its body into text on request. The constructor checks the
 * status and lower-cases the header names, and the text decoding relies on that when it looks up
 * the content type. The declared charset, or else the MIME type, then selects one of three
 * decoders. The raw bytes stay unchanged, so decoding errors appear only when the text is asked
 * for.
 */
#include "api/http_response.h"

#include "common/errors.h"

#include <QStringDecoder>
#include <QStringList>

#include <optional>

namespace {

enum class Charset { Utf8, Ascii, Latin1 };

// The charsets whose decoders exist here, by their registered names and aliases (lower case).
std::optional<Charset> knownCharset(const QString& name) {
    static const QMap<QString, Charset> names{
        {QStringLiteral("utf-8"), Charset::Utf8},
        {QStringLiteral("utf8"), Charset::Utf8},
        {QStringLiteral("csutf8"), Charset::Utf8},
        {QStringLiteral("us-ascii"), Charset::Ascii},
        {QStringLiteral("ascii"), Charset::Ascii},
        {QStringLiteral("us"), Charset::Ascii},
        {QStringLiteral("csascii"), Charset::Ascii},
        {QStringLiteral("iso-ir-6"), Charset::Ascii},
        {QStringLiteral("ansi_x3.4-1968"), Charset::Ascii},
        {QStringLiteral("ansi_x3.4-1986"), Charset::Ascii},
        {QStringLiteral("iso_646.irv:1991"), Charset::Ascii},
        {QStringLiteral("iso646-us"), Charset::Ascii},
        {QStringLiteral("ibm367"), Charset::Ascii},
        {QStringLiteral("cp367"), Charset::Ascii},
        {QStringLiteral("iso-8859-1"), Charset::Latin1},
        {QStringLiteral("iso_8859-1"), Charset::Latin1},
        {QStringLiteral("iso_8859-1:1987"), Charset::Latin1},
        {QStringLiteral("iso-ir-100"), Charset::Latin1},
        {QStringLiteral("latin1"), Charset::Latin1},
        {QStringLiteral("l1"), Charset::Latin1},
        {QStringLiteral("ibm819"), Charset::Latin1},
        {QStringLiteral("cp819"), Charset::Latin1},
        {QStringLiteral("csisolatin1"), Charset::Latin1},
    };
    const auto found = names.constFind(name.trimmed().toLower());
    if (found == names.constEnd())
        return std::nullopt;
    return *found;
}

struct ContentType {
    QString mimeType;
    std::optional<QString> charset;
};

// "type/subtype; name=value; ..." with an optionally quoted charset value.
ContentType parseContentType(const QString& value) {
    const QStringList parts = value.split(QLatin1Char(';'));
    // Splitting an empty value still yields one empty part, so a missing header gives an empty
    // MIME type and no charset. The value Text/HTML; Charset="UTF-8" gives "text/html" and
    // "UTF-8"; knownCharset lowers the case of the latter.
    ContentType result{parts.value(0).trimmed().toLower(), std::nullopt};
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& parameter = parts.at(i);
        const qsizetype equals = parameter.indexOf(QLatin1Char('='));
        if (equals < 0 ||
            parameter.left(equals).trimmed().compare(QLatin1String("charset"), Qt::CaseInsensitive) != 0)
            continue;
        QString charset = parameter.mid(equals + 1).trimmed();
        if (charset.size() >= 2 && charset.startsWith(QLatin1Char('"')) && charset.endsWith(QLatin1Char('"')))
            charset = charset.mid(1, charset.size() - 2);
        // A repeated charset parameter replaces the earlier one.
        result.charset = charset;
    }
    return result;
}

QString decodeUtf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end of the body an error instead of waiting for
    // more input. ConvertInitialBom keeps a leading byte order mark in the text.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // The decoder works lazily: the conversion runs when the result is assigned to a QString. The
    // error check has to come after that, so `text` must not become `auto`.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw AppError::format(QStringLiteral("Invalid UTF-8 data"));
    return text;
}

QString decodeAscii(const QByteArray& bytes) {
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and
        // pass the comparison.
        if (static_cast<unsigned char>(bytes.at(i)) > 0x7f)
            throw AppError::format(QStringLiteral("Invalid ASCII byte (at offset %1)").arg(i));
    }
    return QString::fromLatin1(bytes);
}

} // namespace

HttpResponse::HttpResponse(int status, const Headers& headers, QByteArray body)
    : _status(status), _body(std::move(body)) {
    if (status < 100)
        throw AppError::invalidArgument(QStringLiteral("Invalid status code %1.").arg(status));
    // Names that differ only in case fall together, and the one later in the map's order wins.
    for (auto header = headers.constBegin(); header != headers.constEnd(); ++header)
        _headers.insert(header.key().toLower(), header.value());
}

QString HttpResponse::bodyText() const {
    const ContentType type = parseContentType(_headers.value(QStringLiteral("content-type")));
    // An unknown or empty charset still counts as named, so JSON declared with one is read as
    // Latin-1, not UTF-8. Latin-1 maps each byte to a character and cannot fail.
    Charset charset = Charset::Latin1;
    if (type.charset)
        charset = knownCharset(*type.charset).value_or(Charset::Latin1);
    else if (type.mimeType == QLatin1String("application/json"))
        charset = Charset::Utf8;
    switch (charset) {
    case Charset::Utf8:
        return decodeUtf8(_body);
    case Charset::Ascii:
        return decodeAscii(_body);
    case Charset::Latin1:
        break;
    }
    return QString::fromLatin1(_body);
}
