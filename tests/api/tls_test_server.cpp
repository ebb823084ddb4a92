/*
 * Gathers the bytes of each accepted TLS connection until a whole HTTP request is there, then
 * records it and hands it to the responder along with the socket. The constructor loads the
 * certificate and wires up accepting, so listen() can follow at once. Set the responder before a
 * client sends: a request that finds none is recorded but left unanswered.
 */
#include "tls_test_server.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether `buffer` holds a whole request: the head and as many body bytes as it declares.
bool holdsWholeRequest(const QByteArray& buffer) {
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    qsizetype length = 0;
    // Splitting at '\n' leaves a '\r' on each line, which trimmed() takes off before the value is
    // read as a number.
    for (const QByteArray& line : buffer.left(headEnd).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            length = line.mid(colon + 1).trimmed().toLongLong();
    }
    // headEnd is where the blank line begins, hence the 4: a 20-byte head with Content-Length 5 is
    // whole at 29 bytes.
    return buffer.size() >= headEnd + 4 + length;
}

} // namespace

TlsTestServer::TlsTestServer(const QString& certificatePath, const QString& keyPath) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(readFile(certificatePath)));
    configuration.setPrivateKey(QSslKey(readFile(keyPath), QSsl::Rsa));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    _server.setSslConfiguration(configuration);
    connect(&_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* connection = _server.nextPendingConnection())
            serve(static_cast<QSslSocket*>(connection));
    });
}

bool TlsTestServer::listen(const QHostAddress& address, quint16 port) {
    return _server.listen(address, port);
}

QByteArray TlsTestServer::httpReply(int status, const QByteArray& body) {
    return QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(status) +
           QByteArrayLiteral(
               " Test\r\nContent-Type: text/plain\r\nX-Served-By: Fixture\r\nContent-Length: ") +
           QByteArray::number(body.size()) + QByteArrayLiteral("\r\n\r\n") + body;
}

void TlsTestServer::serve(QSslSocket* connection) {
    connection->setParent(this);
    auto buffer = std::make_shared<QByteArray>();
    connect(connection, &QSslSocket::disconnected, this, &TlsTestServer::connectionClosed);
    connect(connection, &QIODevice::readyRead, this, [this, connection, buffer] {
        *buffer += connection->readAll();
        if (!holdsWholeRequest(*buffer))
            return;
        // Emptied before the responder runs, so the next request on a kept-alive connection starts
        // from nothing.
        const QByteArray request = std::exchange(*buffer, {});
        _requests.append(request);
        if (_responder)
            _responder(connection, request);
    });
}
