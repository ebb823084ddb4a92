#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslServer>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <functional>
#include <optional>

class QSslSocket;

// A raw TLS responder on loopback for the transport tests. It records the exact bytes of every
// request and the server name (SNI) of every handshake; once a whole request (head and
// Content-Length body) has arrived on a connection, the responder decides what to send (any bytes:
// Content-Length, chunked, truncated, a stall) and whether to close.
//
// Qt does not show a server the name a client asked for, so clients reach the TLS server through a
// plain TCP front on the requested address and port that reads the name from the client's hello
// before passing every byte on, both ways.
class TlsTestServer : public QObject {
    Q_OBJECT
public:
    using Responder = std::function<void(QSslSocket* connection, const QByteArray& request)>;

    // Serves the certificate and key in the given PEM files.
    TlsTestServer(const QString& certificatePath, const QString& keyPath);

    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return _front.serverPort(); }
    void setResponder(Responder responder) { _responder = std::move(responder); }
    const QList<QByteArray>& requests() const { return _requests; }
    // The server name of each connection's hello, in order ("" when the client sent none).
    const QStringList& serverNames() const { return _serverNames; }

    // The server name in a TLS ClientHello record; none until the whole record has arrived, "" when
    // the hello carries no name.
    static std::optional<QString> serverNameOf(const QByteArray& hello);

    // The response head and body for a status, as HTTP/1.1 with a Content-Length.
    static QByteArray httpReply(int status, const QByteArray& body);

Q_SIGNALS:
    // A client closed a connection that had completed its handshake.
    void connectionClosed();

private:
    void serve(QSslSocket* connection);
    void relay(QTcpSocket* client);

    QTcpServer _front;
    QSslServer _server;
    QStringList _serverNames;
    Responder _responder;
    QList<QByteArray> _requests;
};
