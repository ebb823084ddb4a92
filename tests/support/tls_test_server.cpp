/*
 * Takes clients on a plain TCP front and pipes each one to an inner TLS server, which hands whole
 * HTTP requests to the responder. relay() passes bytes on unchanged and gathers the first ones
 * until serverNameOf() settles the name. serve() works on the decrypted side and gathers bytes
 * until holdsWholeRequest() accepts them. Each connection has its own buffer, kept alive by its
 * signal handler, while names and requests collect in lists shared by all connections.
 */
#include "support/tls_test_server.h"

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
    // Without a Content-Length line the request is complete at the blank line. A head of 40 bytes
    // declaring 5 needs 40 + 4 + 5 = 49 bytes.
    qsizetype length = 0;
    for (const QByteArray& line : buffer.left(headEnd).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            length = line.mid(colon + 1).trimmed().toLongLong();
    }
    return buffer.size() >= headEnd + 4 + length;
}

// The caller must make sure that `width` bytes exist at `at`. Bytes 0x01 0x2C give 1 * 256 + 44 =
// 300; the quint8 cast keeps bytes above 0x7F from turning negative.
quint32 bigEndian(const QByteArray& bytes, qsizetype at, int width) {
    quint32 value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

} // namespace

TlsTestServer::TlsTestServer(const QString& certificatePath, const QString& keyPath) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(readFile(certificatePath)));
    configuration.setPrivateKey(QSslKey(readFile(keyPath), QSsl::Rsa));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    _server.setSslConfiguration(configuration);
    connect(&_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* connection = _server.nextPendingConnection())
            serve(static_cast<QSslSocket*>(connection));
    });
    connect(&_front, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* client = _front.nextPendingConnection())
            relay(client);
    });
}

bool TlsTestServer::listen(const QHostAddress& address, quint16 port) {
    // The inner server takes a free port first, because relay() needs that port as soon as the
    // front accepts a client.
    return _server.listen(QHostAddress::LocalHost, 0) && _front.listen(address, port);
}

std::optional<QString> TlsTestServer::serverNameOf(const QByteArray& hello) {
    // Record: type 22, version (2), length (2); handshake: type 1, length (3), version (2),
    // random (32), session id, cipher suites, compression methods, extensions.
    if (hello.size() < 5)
        return std::nullopt;
    const qsizetype recordEnd = 5 + bigEndian(hello, 3, 2);
    if (hello.size() < recordEnd)
        return std::nullopt;
    // A whole record that is no client hello settles as an empty name, so relay() stops gathering.
    if (quint8(hello.at(0)) != 22 || recordEnd < 9 || quint8(hello.at(5)) != 1)
        return QString();
    qsizetype at = 9 + 2 + 32;
    // Steps over a field with a length prefix, and fails rather than leave the record. From 43, a
    // session id of 32 bytes moves `at` to 43 + 1 + 32 = 76.
    const auto skip = [&](int lengthWidth) {
        if (at + lengthWidth > recordEnd)
            return false;
        at += lengthWidth + bigEndian(hello, at, lengthWidth);
        return at <= recordEnd;
    };
    if (!skip(1) || !skip(2) || !skip(1) || at + 2 > recordEnd)
        return QString();
    // A declared length beyond the record is cut to the record's end.
    const qsizetype extensionsEnd = std::min(recordEnd, at + 2 + qsizetype(bigEndian(hello, at, 2)));
    at += 2;
    while (at + 4 <= extensionsEnd) {
        const quint32 type = bigEndian(hello, at, 2);
        const qsizetype length = bigEndian(hello, at + 2, 2);
        const qsizetype data = at + 4;
        // server_name: list length (2), name type (1, 0 = host name), name length (2), name.
        if (type == 0 && length >= 5 && data + length <= extensionsEnd && hello.at(data + 2) == 0) {
            const qsizetype nameLength = bigEndian(hello, data + 3, 2);
            if (data + 5 + nameLength <= extensionsEnd)
                return QString::fromLatin1(hello.mid(data + 5, nameLength));
        }
        at = data + length;
    }
    return QString();
}

void TlsTestServer::relay(QTcpSocket* client) {
    client->setParent(this);
    auto* inner = new QTcpSocket(this);
    auto hello = std::make_shared<QByteArray>();
    auto named = std::make_shared<bool>(false);
    connect(client, &QIODevice::readyRead, this, [this, client, inner, hello, named] {
        const QByteArray bytes = client->readAll();
        if (!*named) {
            *hello += bytes;
            if (const auto name = serverNameOf(*hello)) {
                *named = true;
                _serverNames.append(*name);
            }
        }
        // Bytes that arrive before the inner connection is up wait in its write buffer.
        inner->write(bytes);
    });
    connect(inner, &QIODevice::readyRead, client, [client, inner] { client->write(inner->readAll()); });
    // disconnectFromHost() sends what is still buffered before it closes, so the last bytes are
    // not lost when one side ends.
    connect(client, &QAbstractSocket::disconnected, inner, [inner] { inner->disconnectFromHost(); });
    connect(inner, &QAbstractSocket::disconnected, client, [client] { client->disconnectFromHost(); });
    inner->connectToHost(QHostAddress::LocalHost, _server.serverPort());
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
        // The buffer is emptied before the responder runs, so the next request on the same
        // connection starts afresh.
        const QByteArray request = std::exchange(*buffer, {});
        _requests.append(request);
        // With no responder the request is still recorded, but the client gets no answer.
        if (_responder)
            _responder(connection, request);
    });
}
