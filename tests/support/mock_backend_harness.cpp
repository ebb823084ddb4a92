/*
 * Runs the mock backend as a child process and sends it HTTPS requests, with Qt's asynchronous
 * calls hidden behind local event loops so that both look blocking to a test. The child's ready
 * line supplies the address and the certificate digest, in the same form in which PinnedClient
 * compares its pin. Check ready() before using either, since a failed start leaves them empty.
 */
#include "support/mock_backend_harness.h"

#include "support/child_process.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTimer>

namespace {

constexpr std::chrono::seconds StartLimit{60};

} // namespace

MockBackendProcess::MockBackendProcess(const QStringList& arguments)
    : _process(std::make_unique<QProcess>()) {
    QStringList all = arguments;
    // Only a separate "--port" element counts as a given port. Port 0 lets the system choose, and
    // the ready line then tells which one it was.
    if (!all.contains(QStringLiteral("--port")))
        all << QStringLiteral("--port") << QStringLiteral("0");
    _process->setProcessChannelMode(QProcess::SeparateChannels);
    _process->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    testing::endWithParent(*_process);

    // The multiline option lets the line match anywhere in the output, whatever was printed before
    // it.
    static const QRegularExpression readyLine(
        QStringLiteral("^MOCK_BACKEND listening=(https://\\S+) cert_sha256=([0-9a-f]{64}) host=(\\S+)$"),
        QRegularExpression::MultilineOption);
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(_process.get(), &QProcess::readyReadStandardOutput, &loop, [this, &loop] {
        // A chunk may end in the middle of a line, so the match is tried on all output so far.
        _output += _process->readAllStandardOutput();
        const QRegularExpressionMatch match = readyLine.match(QString::fromUtf8(_output));
        if (match.hasMatch()) {
            _baseUrl = match.captured(1);
            _certSha256 = match.captured(2);
            _host = match.captured(3);
            loop.quit();
        }
    });
    QObject::connect(_process.get(), &QProcess::finished, &loop, &QEventLoop::quit);
    // A program that cannot be started reports an error but never `finished`; without this
    // connection the wait would last the full limit.
    QObject::connect(_process.get(), &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    _process->start(QStringLiteral(MOCK_BACKEND_PROGRAM), all);
    limit.start(StartLimit);
    loop.exec();
    QObject::disconnect(_process.get(), nullptr, &loop, nullptr);
    if (!ready()) {
        _problem = QStringLiteral("no ready line; state %1, stderr: %2")
                       .arg(_process->state())
                       .arg(QString::fromUtf8(_process->readAllStandardError()));
    }
}

MockBackendProcess::~MockBackendProcess() {
    if (_process->state() != QProcess::NotRunning) {
        _process->kill();
        _process->waitForFinished();
    }
}

qint64 MockBackendProcess::pid() const {
    return _process->processId();
}

PinnedClient::PinnedClient(QString pinnedSha256) : _pin(std::move(pinnedSha256)) {
    _manager.setProxy(QNetworkProxy::NoProxy);
    QObject::connect(&_manager, &QNetworkAccessManager::sslErrors, &_manager,
                     [this](QNetworkReply* reply, const QList<QSslError>& errors) {
                         const QSslCertificate peer = reply->sslConfiguration().peerCertificate();
                         // toHex() gives lower-case digits, so a pin in upper case never matches.
                         // On a mismatch the errors stand and the request fails.
                         if (QString::fromLatin1(peer.digest(QCryptographicHash::Sha256).toHex()) == _pin)
                             reply->ignoreSslErrors(errors);
                     });
}

Answer PinnedClient::send(const QByteArray& method, const QString& url, const QByteArray& body,
                          const QList<QPair<QByteArray, QByteArray>>& headers,
                          std::chrono::milliseconds limit) {
    QNetworkRequest request{QUrl(url)};
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* reply = _manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    // Aborting also emits `finished`, so the loop has a single way out, with or without a timeout.
    QObject::connect(&timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(limit);
    loop.exec();

    Answer answer;
    // Without an HTTP response the attribute is empty and the status becomes 0.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An aborted reply is closed and can't be read, so its body stays empty.
    if (reply->isOpen())
        answer.body = reply->readAll();
    answer.error = reply->error();
    answer.elapsedMs = clock.elapsed();
    reply->deleteLater();
    return answer;
}
