/*
 * Decides how each request is answered and sends the answer, including late, partial or absent
 * ones. Requests to the test controls are answered at once; others are recorded, given a Delivery
 * by deliveryFor, and passed to deliver when its delay is over. A Delivery may bring its own
 * reply; otherwise deliver gets one from answer. The request is copied and the socket held weakly,
 * because the client may leave during the delay.
 */
#include "mock_server.h"

#include "api_routes.h"
#include "common/settings.h"
#include "common/stdout_log.h"
#include "pages.h"

#include <QHttpServerRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

// Logs the path without its query.
void logRequest(const HttpRequest& request, const QString& outcome) {
    writeStdoutLine(QStringLiteral("MOCK_BACKEND_REQUEST method=%1 path=%2 answer=%3")
                        .arg(QString::fromLatin1(request.method), request.path, outcome));
}

// A handler that fails (a JSON value of an unexpected type in a scripted control, say) answers 500
// instead of ending the server.
template <typename Handler> std::optional<HttpReply> guarded(Handler handler) {
    try {
        return handler();
    } catch (const std::exception& error) {
        return HttpReply::detail(500, QStringLiteral("mock_backend: ") + QString::fromUtf8(error.what()));
    }
}

// "/ip", or the root path asked of the echo setting's host (as the engine's probes ask it).
bool isIpEcho(const HttpRequest& request) {
    if (request.method != "GET")
        return false;
    if (request.path == QLatin1String("/ip"))
        return true;
    const QString echoHost = QUrl(appSettings().IpEchoService).host();
    // The leading slashes make QUrl read the header as host and port, so "echo.test:8443" yields
    // "echo.test".
    const QString host = QUrl(QStringLiteral("//") + QString::fromLatin1(request.header("Host"))).host();
    return request.path == QLatin1String("/") && !echoHost.isEmpty() &&
           host.compare(echoHost, Qt::CaseInsensitive) == 0;
}

} // namespace

MockServer::MockServer(ApiRoutes& api, Pages& pages, TestControls& controls)
    : _api(api), _pages(pages), _controls(controls) {}

bool MockServer::handleRequest(const QHttpServerRequest& serverRequest, QTcpSocket* socket) {
    const HttpRequest request = HttpRequest::from(serverRequest);
    QPointer<QTcpSocket> connection(socket);
    // Controls come before recording and faults, so a test can still steer the server while faults
    // are set, and its own calls do not appear among the recorded requests.
    if (std::optional<HttpReply> control = guarded([this, &request] { return _controls.handle(request); })) {
        Delivery immediate;
        immediate.reply = std::move(control);
        deliver(connection, request, immediate);
        return true;
    }
    // Recorded on arrival, so delays do not change the recorded order.
    _controls.record(request);
    const Delivery delivery = deliveryFor(request);
    // With the server as context object, a pending delivery is dropped if the server is destroyed.
    // A delay of 0 still goes through the event loop.
    QTimer::singleShot(delivery.delayMs, Qt::PreciseTimer, this,
                       [this, connection, request, delivery] { deliver(connection, request, delivery); });
    return true;
}

// Every request is handled in handleRequest; QtHttpServer never calls this.
void MockServer::missingHandler(const QHttpServerRequest&, QTcpSocket*) {}

Delivery MockServer::deliveryFor(const HttpRequest& request) {
    // Faults are asked first, so a scripted fault can replace a file, country code or address
    // echo.
    if (std::optional<Delivery> fault = _controls.takeFault(request))
        return *fault;
    if (std::optional<Delivery> served = _controls.file(request))
        return *served;
    if (request.path == QLatin1String("/country_code/") && request.method == "GET")
        return _controls.countryCode();
    if (isIpEcho(request))
        return _controls.ipEcho(request);
    return {};
}

HttpReply MockServer::answer(const HttpRequest& request) {
    const std::optional<HttpReply> reply = guarded([this, &request] {
        if (std::optional<HttpReply> api = _api.handle(request))
            return api;
        // Reached when a Delivery without a reply, such as a fault, took the place of the echo in
        // deliveryFor. Only the reply is used here.
        if (isIpEcho(request))
            return _controls.ipEcho(request).reply;
        return _pages.handle(request);
    });
    return reply.value_or(HttpReply::detail(404, QStringLiteral("Not Found")));
}

void MockServer::deliver(const QPointer<QTcpSocket>& socket, const HttpRequest& request,
                         const Delivery& delivery) {
    // Nothing is written and the connection stays open, so the client waits until its own time
    // limit.
    if (delivery.action == Delivery::Action::Stall) {
        logRequest(request, QStringLiteral("stall"));
        return;
    }
    if (delivery.action == Delivery::Action::Close) {
        logRequest(request, QStringLiteral("close"));
        if (socket)
            socket->disconnectFromHost();
        return;
    }
    // Like a real backend, the work is done even when the client has gone meanwhile.
    const HttpReply reply = delivery.reply ? *delivery.reply : answer(request);
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    // A negative number means no stall; 0 sends the head alone. A midway stall keeps the
    // connection open even if closing was asked for.
    const bool stallsMidway = delivery.stallAfterBytes >= 0;
    const bool close = !stallsMidway && (delivery.close || request.header("Connection").toLower() == "close");
    QByteArray body = delivery.chunked ? chunkedBody(reply.body) : reply.body;
    // The cut counts bytes after chunking: with 10, a large chunked body sends "1000", its line
    // end and 4 bytes of data. The head still announces the full body, so the client waits for the
    // rest.
    if (stallsMidway)
        body.truncate(delivery.stallAfterBytes);
    socket->write(replyHead(reply, delivery.chunked, close, delivery.headers) + body);
    if (!request.path.startsWith(QStringLiteral("/__mock/")))
        logRequest(request,
                   QString::number(reply.status) + (stallsMidway ? QStringLiteral("+stall") : QString()));
    // Qt sends the bytes already written before it closes the connection, so the reply is not cut
    // short.
    if (close)
        socket->disconnectFromHost();
}
