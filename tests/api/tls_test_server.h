#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslServer>
#include <QString>

#include <functional>

class QSslSocket;

// A TLS server on loopback for the transport tests. Once a whole request (head and Content-Length
// body) has arrived on a connection, the responder decides what to send and whether to close.
class TlsTestServer : public QObject {
    Q_OBJECT
public:
    using Responder = std::function<void(QSslSocket* connection, const QByteArray& request)>;

    // Serves the certificate and key in the given PEM files.
    TlsTestServer(const QString& certificatePath, const QString& keyPath);

    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return _server.serverPort(); }
    void setResponder(Responder responder) { _responder = std::move(responder); }
    const QList<QByteArray>& requests() const { return _requests; }

    // The response head and body for a status, as HTTP/1.1 with a Content-Length.
    static QByteArray httpReply(int status, const QByteArray& body);

Q_SIGNALS:
    // A client closed a connection that had completed its handshake.
    void connectionClosed();

private:
    void serve(QSslSocket* connection);

    QSslServer _server;
    Responder _responder;
    QList<QByteArray> _requests;
};
