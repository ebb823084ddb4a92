/*
 * Gives tests helpers that work at process level: capturing standard output, turning a thrown
 * failure into text, making and hashing certificates, and handing settings over through the
 * environment. StdoutCapture points the output descriptor at a temporary file and puts it back
 * once, in text() or in the destructor, whichever comes first. The certificate and settings
 * helpers report failure by an empty or false result.
 */
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSslCertificate>

#include <unistd.h>

namespace testing {

StdoutCapture::StdoutCapture() {
    // Text already buffered belongs to the real output; without this flush it would land in the
    // capture.
    std::fflush(stdout);
    _saved = ::dup(STDOUT_FILENO);
    _file = std::tmpfile();
    ::dup2(::fileno(_file), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
    restore();
    if (_file)
        std::fclose(_file);
}

QString StdoutCapture::text() {
    restore();
    std::rewind(_file);
    QByteArray bytes;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, _file)) > 0)
        bytes.append(buffer, qsizetype(n));
    return QString::fromUtf8(bytes);
}

void StdoutCapture::restore() {
    if (_saved < 0)
        return;
    // Buffered text must reach the temporary file before the descriptor points back at the real
    // output.
    std::fflush(stdout);
    ::dup2(_saved, STDOUT_FILENO);
    ::close(_saved);
    _saved = -1;
}

std::optional<QString> failureOf(const std::function<void()>& call) {
    // Exceptions of other types pass through to the caller.
    try {
        call();
    } catch (const AppError& error) {
        return error.text();
    }
    return std::nullopt;
}

bool makeCertificate(const QString& certificatePath, const QString& keyPath, const QString& host,
                     bool withLoopbackAddress) {
    const QString names = QStringLiteral("subjectAltName=DNS:") + host +
                          (withLoopbackAddress ? QStringLiteral(",IP:127.0.0.1") : QString());
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + host,
                   QStringLiteral("-addext"), names, QStringLiteral("-keyout"), keyPath,
                   QStringLiteral("-out"), certificatePath});
    // A crash also counts as finished, so the exit status is checked before the exit code.
    return openssl.waitForFinished(60'000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

QString certificateSha256(const QString& certificatePath) {
    QFile pem(certificatePath);
    if (!pem.open(QIODevice::ReadOnly))
        return {};
    const QSslCertificate certificate(pem.readAll());
    if (certificate.isNull())
        return {};
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}

bool useSettingsOverride(const QString& directory, const QJsonObject& values) {
    const QString path = QDir(directory).filePath(QStringLiteral("settings_override.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(values).toJson()) < 0)
        return false;
    // Closing writes out buffered bytes before the path is published.
    file.close();
    return qputenv("VPNLINDRA_SETTINGS_FILE", path.toLocal8Bit());
}

QString sourceRoot() {
    return qEnvironmentVariable("VPNLINDRA_TEST_ROOT");
}

} // namespace testing
