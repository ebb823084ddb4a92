#include "country_server.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

CountryServer::CountryServer() : _tcp(new QTcpServer(this)) {
    _server.route(QStringLiteral("/country_code/"), QHttpServerRequest::Method::Get,
                  [this](const QHttpServerRequest&, QHttpServerResponder&& responder) {
                      ++_requests;
                      // The responder writes to its connection without checking that it still
                      // exists, so a delayed answer goes out only while every connection open at
                      // the time of the request is still there (each test makes one request).
                      QList<QPointer<QTcpSocket>> connections;
                      for (QTcpSocket* socket : _tcp->findChildren<QTcpSocket*>())
                          connections.append(socket);
                      auto pending = std::make_shared<QHttpServerResponder>(std::move(responder));
                      const auto answer = [this, pending, connections, reply = body, code = status] {
                          for (const QPointer<QTcpSocket>& socket : connections) {
                              if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
                                  ++_abandoned;
                                  return;
                              }
                          }
                          pending->write(reply, "text/plain", QHttpServerResponder::StatusCode(code));
                          ++_answered;
                      };
                      QTimer::singleShot(delay, Qt::PreciseTimer, this, answer);
                  });
    if (_tcp->listen(QHostAddress::LocalHost, 0)) {
        _server.bind(_tcp);
        _port = _tcp->serverPort();
    }
}

QString CountryServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}
