#pragma once

#include <QList>
#include <QNetworkReply>
#include <QString>

#include <chrono>
#include <exception>
#include <string>

class QSslError;

// The one failure type of the application. Several parts of the system decide by searching a
// failure's text form for fragments ("TimeoutException", "Failed host lookup", "CERTIFICATE", ...),
// so text() reproduces those forms exactly; message() is the bare message.
class AppError : public std::exception {
public:
    enum class Kind {
        Plain,           // "Exception: " + message
        Timeout,         // "TimeoutException after H:MM:SS.ffffff: " + message
        Socket,          // "SocketException: " + reason
        Handshake,       // "HandshakeException: " + reason
        Client,          // "ClientException: " + message
        ClientSocket,    // "ClientException with " + the wrapped socket failure's text
        Http,            // "HttpException: " + message
        Format,          // "FormatException: " + reason
        InvalidArgument, // "Invalid argument(s): " + message
        Range,           // "RangeError: " + message
    };

    AppError(Kind kind, QString message);

    static AppError plain(const QString& message) { return {Kind::Plain, message}; }
    static AppError timeout(std::chrono::milliseconds limit,
                            const QString& message = QStringLiteral("Future not completed"));
    static AppError socket(const QString& reason) { return {Kind::Socket, reason}; }
    static AppError handshake(const QString& reason) { return {Kind::Handshake, reason}; }
    static AppError client(const QString& message) { return {Kind::Client, message}; }
    // An HTTP-client failure that wraps a socket failure: the text reads
    // "ClientException with SocketException: <reason>".
    static AppError clientSocket(const QString& socketReason) { return {Kind::ClientSocket, socketReason}; }
    static AppError http(const QString& message) { return {Kind::Http, message}; }
    static AppError format(const QString& reason) { return {Kind::Format, reason}; }
    static AppError invalidArgument(const QString& message) { return {Kind::InvalidArgument, message}; }
    static AppError range(const QString& message) { return {Kind::Range, message}; }

    Kind kind() const { return _kind; }
    const QString& message() const { return _message; }
    QString text() const;
    const char* what() const noexcept override { return _what.c_str(); }

private:
    Kind _kind;
    QString _message;
    std::string _what;
};

// The text form of any failure caught as std::exception_ptr: AppError's text(), a standard
// exception's what() as a plain failure, or "Exception: unknown failure".
QString failureText(const std::exception_ptr& failure);

// A failure's text with every "Exception: " removed, as screens and user messages show it.
QString withoutExceptionPrefix(const QString& text);

// The one place where Qt's network, socket and TLS errors become failures of the kinds above.
// `host` names the peer for host-lookup texts; `errorString` is Qt's own description.
AppError mapNetworkReplyError(QNetworkReply::NetworkError code, const QString& errorString,
                              const QString& host, const QList<QSslError>& sslErrors = {});
AppError mapSocketError(QAbstractSocket::SocketError code, const QString& errorString, const QString& host,
                        const QList<QSslError>& sslErrors = {});
// A TLS handshake rejected because of these certificate problems: a HandshakeException whose text
// carries "CERTIFICATE_VERIFY_FAILED".
AppError certificateFailure(const QList<QSslError>& sslErrors);
