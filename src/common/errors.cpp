/*
 * Turns failures from Qt, the standard library and the application into AppError values and
 * renders them as text. The two map functions choose a kind and reason from Qt's error code,
 * falling back on words in Qt's description where the code alone is too vague, and both send TLS
 * handshake errors through one shared helper. The kind then decides the prefix that text() puts
 * before the message. Callers search these texts for fragments, so the literals here are part of
 * the behaviour, not mere wording.
 */
#include "common/errors.h"

#include <QSslError>
#include <QStringList>

namespace {

// H:MM:SS.ffffff, the duration form used in time-out texts.
QString durationText(std::chrono::milliseconds limit) {
    // Splits by integer division, with the hours left unpadded and unbounded. For example 90'500
    // ms gives 0 hours, 1 minute, 30 seconds and 500'000 micros, written "0:01:30.500000".
    const qint64 ms = limit.count();
    const qint64 hours = ms / 3'600'000;
    const qint64 minutes = (ms / 60'000) % 60;
    const qint64 seconds = (ms / 1000) % 60;
    const qint64 micros = (ms % 1000) * 1000;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(micros, 6, 10, QLatin1Char('0'));
}

QString hostLookupReason(const QString& host) {
    return QStringLiteral("Failed host lookup: '%1'").arg(host);
}

bool mentionsUnreachable(const QString& errorString) {
    return errorString.contains(QLatin1String("unreachable"), Qt::CaseInsensitive);
}

bool mentionsCertificate(const QString& errorString) {
    return errorString.contains(QLatin1String("certificate"), Qt::CaseInsensitive);
}

// Takes the most specific evidence first: the listed certificate problems, then a mention of a
// certificate in Qt's description, and last a plain handshake failure. Only the first two outcomes
// carry CERTIFICATE_VERIFY_FAILED, which tells a certificate problem from other handshake errors.
AppError handshakeFailure(const QString& errorString, const QList<QSslError>& sslErrors) {
    if (!sslErrors.isEmpty())
        return certificateFailure(sslErrors);
    if (mentionsCertificate(errorString))
        return AppError::handshake(
            QStringLiteral("Handshake error in client (OS Error: CERTIFICATE_VERIFY_FAILED: %1)")
                .arg(errorString));
    return AppError::handshake(QStringLiteral("Handshake error in client (%1)").arg(errorString));
}

} // namespace

// text() runs while the object is still being built, so _kind and _message must stay declared
// before _what. Storing the result lets what() return a pointer that lives as long as the object.
AppError::AppError(Kind kind, QString message)
    : _kind(kind), _message(std::move(message)), _what(text().toStdString()) {}

// The limit becomes part of the message, which is why the Timeout prefix in text() has no colon:
// 15 s with the default message reads "TimeoutException after 0:00:15.000000: Future not
// completed".
AppError AppError::timeout(std::chrono::milliseconds limit, const QString& message) {
    return {Kind::Timeout, QStringLiteral("after %1: %2").arg(durationText(limit), message)};
}

QString AppError::text() const {
    switch (_kind) {
    case Kind::Plain:
        return QStringLiteral("Exception: ") + _message;
    case Kind::Timeout:
        return QStringLiteral("TimeoutException ") + _message;
    case Kind::Socket:
        return QStringLiteral("SocketException: ") + _message;
    case Kind::Handshake:
        return QStringLiteral("HandshakeException: ") + _message;
    case Kind::Client:
        return QStringLiteral("ClientException: ") + _message;
    case Kind::ClientSocket:
        return QStringLiteral("ClientException with SocketException: ") + _message;
    case Kind::Http:
        return QStringLiteral("HttpException: ") + _message;
    case Kind::Format:
        return QStringLiteral("FormatException: ") + _message;
    case Kind::InvalidArgument:
        return QStringLiteral("Invalid argument(s): ") + _message;
    case Kind::Range:
        return QStringLiteral("RangeError: ") + _message;
    }
    // Reached only by a value outside the enumerators. With no default label above, a compiler can
    // warn when a new Kind lacks its case.
    return _message;
}

QString failureText(const std::exception_ptr& failure) {
    // An exception_ptr can be examined only by rethrowing it, so `failure` must not be null. The
    // AppError handler has to precede the std::exception one, its base class; otherwise the text
    // would gain a second "Exception: " in front.
    try {
        std::rethrow_exception(failure);
    } catch (const AppError& error) {
        return error.text();
    } catch (const std::exception& error) {
        return AppError::plain(QString::fromUtf8(error.what())).text();
    } catch (...) {
        return AppError::plain(QStringLiteral("unknown failure")).text();
    }
}

QString withoutExceptionPrefix(const QString& text) {
    QString result = text;
    // Removes each occurrence, not just a leading one: "Exception: a Exception: b" becomes "a b".
    // A time-out text stays whole, since "after" follows its type name instead of a colon.
    result.remove(QStringLiteral("Exception: "));
    return result;
}

// Joins the reasons of all errors with "; ", so two problems A and B end the text as
// "CERTIFICATE_VERIFY_FAILED: A; B)".
AppError certificateFailure(const QList<QSslError>& sslErrors) {
    QStringList reasons;
    for (const QSslError& error : sslErrors)
        reasons << error.errorString();
    return AppError::handshake(
        QStringLiteral("Handshake error in client (OS Error: CERTIFICATE_VERIFY_FAILED: %1)")
            .arg(reasons.join(QStringLiteral("; "))));
}

AppError mapNetworkReplyError(QNetworkReply::NetworkError code, const QString& errorString,
                              const QString& host, const QList<QSslError>& sslErrors) {
    // Connection-level causes become ClientSocket, so their text names both ClientException and
    // SocketException. The fixed reasons replace Qt's own wording, which keeps the searched
    // fragments stable.
    switch (code) {
    case QNetworkReply::HostNotFoundError:
        return AppError::clientSocket(hostLookupReason(host));
    case QNetworkReply::ConnectionRefusedError:
        return AppError::clientSocket(QStringLiteral("Connection refused"));
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return AppError::clientSocket(QStringLiteral("Network is unreachable"));
    case QNetworkReply::RemoteHostClosedError:
        return AppError::clientSocket(QStringLiteral("Connection reset by peer"));
    case QNetworkReply::TimeoutError:
        // The error code does not say how long the request waited, so the limit is given as zero
        // and the text reads "after 0:00:00.000000: " plus Qt's description.
        return AppError::timeout(std::chrono::milliseconds(0), errorString);
    case QNetworkReply::SslHandshakeFailedError:
        return handshakeFailure(errorString, sslErrors);
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
        return AppError::http(errorString);
    // This code covers many causes, so the description is searched for "unreachable" to give such
    // a failure the same text as the dedicated network codes above.
    case QNetworkReply::UnknownNetworkError:
        if (mentionsUnreachable(errorString))
            return AppError::clientSocket(QStringLiteral("Network is unreachable"));
        return AppError::client(errorString);
    default:
        return AppError::client(errorString);
    }
}

// Follows the same scheme for a bare socket, with Socket in place of ClientSocket. A time-out
// differs in kind too: here it is a SocketException reading "Connection timed out", so a search
// for "TimeoutException" does not find it.
AppError mapSocketError(QAbstractSocket::SocketError code, const QString& errorString, const QString& host,
                        const QList<QSslError>& sslErrors) {
    switch (code) {
    case QAbstractSocket::HostNotFoundError:
        return AppError::socket(hostLookupReason(host));
    case QAbstractSocket::ConnectionRefusedError:
        return AppError::socket(QStringLiteral("Connection refused"));
    case QAbstractSocket::SocketTimeoutError:
        return AppError::socket(QStringLiteral("Connection timed out"));
    case QAbstractSocket::RemoteHostClosedError:
        return AppError::socket(QStringLiteral("Connection reset by peer"));
    case QAbstractSocket::SslHandshakeFailedError:
        return handshakeFailure(errorString, sslErrors);
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return AppError::handshake(errorString);
    case QAbstractSocket::NetworkError:
        if (mentionsUnreachable(errorString))
            return AppError::socket(QStringLiteral("Network is unreachable"));
        return AppError::socket(errorString);
    default:
        return AppError::socket(errorString);
    }
}
