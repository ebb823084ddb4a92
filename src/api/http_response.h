#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// The form of every HTTP response in the application, whether the HTTP client received it or the
// fallback requester read it by hand.
class HttpResponse {
public:
    // Header names in lower case.
    using Headers = QMap<QString, QString>;

    // Fails with the invalid-argument failure "Invalid status code N." when `status` is below 100.
    // Header names are stored lower-cased.
    HttpResponse(int status, const Headers& headers, QByteArray body);

    int status() const { return _status; }
    const Headers& headers() const { return _headers; }
    // The body after any transfer decoding.
    const QByteArray& body() const { return _body; }

    // The body decoded by the charset of the "content-type" header: UTF-8 for "application/json"
    // without a charset, the named charset when it is known, Latin-1 otherwise. Decoding is strict:
    // malformed input fails with a FormatException.
    QString bodyText() const;

private:
    int _status;
    Headers _headers;
    QByteArray _body;
};
