#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QProcess;

// The built mock_backend running as a child process on loopback, started with `arguments` (plus
// "--port 0" unless a port is given). Ends the child when destroyed, and the child ends with the
// test program when that dies first.
class MockBackendProcess {
public:
    explicit MockBackendProcess(const QStringList& arguments = {});
    ~MockBackendProcess();
    MockBackendProcess(const MockBackendProcess&) = delete;
    MockBackendProcess& operator=(const MockBackendProcess&) = delete;

    // Whether the ready line arrived; otherwise `problem` says why.
    bool ready() const { return !_baseUrl.isEmpty(); }
    QString problem() const { return _problem; }
    // From the ready line: "https://127.0.0.1:<port>", the certificate digest, the API host.
    QString baseUrl() const { return _baseUrl; }
    QString certSha256() const { return _certSha256; }
    QString host() const { return _host; }
    qint64 pid() const;

private:
    std::unique_ptr<QProcess> _process;
    QByteArray _output;
    QString _baseUrl;
    QString _certSha256;
    QString _host;
    QString _problem;
};

struct Answer {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    qint64 elapsedMs = 0;
};

// An HTTPS client that accepts the mock's self-signed certificate only when its SHA-256 digest is
// the pinned one, and never uses a proxy.
class PinnedClient {
public:
    explicit PinnedClient(QString pinnedSha256);

    // One request; headers are name/value pairs. The whole exchange is limited to `limit`, after
    // which the request is aborted (error OperationCanceledError).
    Answer send(const QByteArray& method, const QString& url, const QByteArray& body = {},
                const QList<QPair<QByteArray, QByteArray>>& headers = {},
                std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    QString _pin;
    QNetworkAccessManager _manager;
};
