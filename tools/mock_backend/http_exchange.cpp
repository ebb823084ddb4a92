/*
 * Turns the HTTP server's request object into a plain copy for the handlers, and their replies
 * into the bytes sent on the connection. The reply makers build on json and text, which set the
 * content type. A sender joins replyHead and chunkedBody itself and must make the same choice of
 * chunking for both, because the head tells the client how the body is framed.
 */
#include "http_exchange.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QMetaEnum>
#include <QUrl>

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    // A status without a phrase of its own still gets a well-formed status line.
    default:
        return "Status";
    }
}

// Chunks of a chunked body are kept small so that a client sees several of them.
constexpr qsizetype ChunkSize = 4096;

} // namespace

HttpRequest HttpRequest::from(const QHttpServerRequest& request) {
    HttpRequest copy;
    const QUrl url = request.url();
    copy.path = url.path();
    const QHostAddress peer = request.remoteAddress();
    bool isIpv4 = false;
    const quint32 ipv4 = peer.toIPv4Address(&isIpv4);
    copy.peerAddress = isIpv4 ? QHostAddress(ipv4).toString() : peer.toString();
    copy.query = QUrlQuery(url);
    copy.headers = request.headers();
    copy.body = request.body();
    // The enum key "Get" becomes "GET", the spelling that the comparisons with request.method
    // expect.
    const QByteArray method = QByteArray(
        QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(static_cast<int>(request.method())));
    copy.method = method.toUpper();
    return copy;
}

QByteArray HttpRequest::header(const QByteArray& name) const {
    // When a header is repeated, the first one wins.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

std::optional<Json> HttpRequest::jsonObject() const {
    // With exceptions turned off, malformed or empty text gives a discarded value instead of
    // throwing. Valid JSON that is an array or a plain value is refused too.
    Json value = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

HttpReply HttpReply::json(int status, const Json& value) {
    return {status, "application/json", json::dumpCompact(value)};
}

HttpReply HttpReply::detail(int status, const QString& text) {
    return json(status, Json{{"detail", json::str(text)}});
}

HttpReply HttpReply::text(int status, const QByteArray& body, const QByteArray& contentType) {
    return {status, contentType, body};
}

HttpReply HttpReply::html(int status, const QString& page) {
    return text(status, page.toUtf8(), "text/html; charset=utf-8");
}

QByteArray replyHead(const HttpReply& reply, bool chunked, bool close, const HeaderList& extra) {
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    // The length is that of the whole body, even if the caller then sends less of it.
    if (chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    for (const auto& [name, value] : extra)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

QByteArray chunkedBody(const QByteArray& body) {
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += ChunkSize) {
        // A body of 10000 bytes gives pieces of 4096, 4096 and 1808 bytes, announced in
        // hexadecimal as 1000, 1000 and 710.
        const QByteArray piece = body.mid(at, ChunkSize);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    // The chunk of size zero ends the body; an empty body consists of it alone.
    out += "0\r\n\r\n";
    return out;
}
