#pragma once

#include "common/json.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

class QHttpServerRequest;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as the handlers see it: a copy, so that it outlives the server's own request object
// when the answer is delayed.
struct HttpRequest {
    QByteArray method;
    // The caller's address as text ("127.0.0.1"); an IPv4 address mapped into IPv6 in its IPv4 form.
    QString peerAddress;
    QString path;
    QUrlQuery query;
    HeaderList headers;
    QByteArray body;

    static HttpRequest from(const QHttpServerRequest& request);
    // The value of a header, its name compared without regard to letter case; empty when absent.
    QByteArray header(const QByteArray& name) const;
    // The body as a JSON object, or none when it is not one.
    std::optional<Json> jsonObject() const;
};

struct HttpReply {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;

    static HttpReply json(int status, const Json& value);
    // {"detail": text}, the form of every refusal.
    static HttpReply detail(int status, const QString& text);
    static HttpReply text(int status, const QByteArray& body, const QByteArray& contentType);
    static HttpReply html(int status, const QString& page);
};

// Whether the object holds the boolean true under `key`.
inline bool jsonFlag(const Json& object, const char* key) {
    return object.is_object() && object.contains(key) && object[key].is_boolean() && object[key].get<bool>();
}

// The head of a reply: the status line and the standard headers, the answer framed by
// Content-Length or, when `chunked`, by chunked transfer encoding; `close` announces
// "Connection: close". `extra` headers follow the standard ones, in their order.
QByteArray replyHead(const HttpReply& reply, bool chunked, bool close, const HeaderList& extra = {});
QByteArray chunkedBody(const QByteArray& body);

// A table of routes for one handler object: an exact path, or a path prefix (the rest of the path
// is the handler's argument, such as a contract id).
template <typename Owner> struct Route {
    const char* method;
    const char* path;
    bool prefix;
    HttpReply (Owner::*handler)(const HttpRequest&);
};

// The answer of the route for the request's path and method; 405 when the path is known under
// another method; none when no route has the path.
template <typename Owner, typename Table>
std::optional<HttpReply> dispatch(Owner* owner, const Table& routes, const HttpRequest& request) {
    bool pathKnown = false;
    for (const Route<Owner>& route : routes) {
        const QString path = QString::fromLatin1(route.path);
        const bool matches = route.prefix ? request.path.startsWith(path) && request.path.size() > path.size()
                                          : request.path == path;
        if (!matches)
            continue;
        pathKnown = true;
        if (request.method == route.method)
            return (owner->*route.handler)(request);
    }
    if (pathKnown)
        return HttpReply::detail(405, QStringLiteral("Method Not Allowed"));
    return std::nullopt;
}
