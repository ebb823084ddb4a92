#pragma once

#include "http_exchange.h"
#include "test_controls.h"

#include <QAbstractHttpServer>
#include <QPointer>

class ApiRoutes;
class Pages;
class QTcpSocket;

// The HTTPS server. QtHttpServer parses the requests; the answers are written to the connection
// by hand, which lets a scripted fault delay an answer, cut it short, send it chunked, close the
// connection without answering, or never answer at all.
class MockServer : public QAbstractHttpServer {
public:
    MockServer(ApiRoutes& api, Pages& pages, TestControls& controls);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    Delivery deliveryFor(const HttpRequest& request);
    HttpReply answer(const HttpRequest& request);
    void deliver(const QPointer<QTcpSocket>& socket, const HttpRequest& request, const Delivery& delivery);

    ApiRoutes& _api;
    Pages& _pages;
    TestControls& _controls;
};
