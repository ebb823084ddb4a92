/*
 * Loads a TLS certificate and private key from PEM files, or has the openssl tool make such a pair
 * and then loads that. Both ways end in loadIdentity, so a made pair is parsed and checked exactly
 * as a given one is. Each step hands back either its result or a text describing the problem, and
 * the first problem ends the work.
 */
#include "certificate.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

constexpr int OpensslLimitMs = 60000;

std::variant<QByteArray, QString> readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    return file.readAll();
}

// Blocks until openssl ends; none means success. The -nodes option leaves the key unencrypted,
// which loadIdentity relies on, since it passes no passphrase.
std::optional<QString> runOpenssl(const QString& host, const QString& certificatePath,
                                  const QString& keyPath) {
    QProcess openssl;
    // openssl writes its messages to standard error; merging the channels lets the readAll below
    // put them in the problem text.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=") + host,
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:%1,IP:127.0.0.1").arg(host),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath});
    // Start-up only: nothing is served before the identity exists.
    if (!openssl.waitForFinished(OpensslLimitMs) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        // A program that could not start is explained by errorString, a non-zero exit by the
        // output, so the text carries both.
        return QStringLiteral("openssl failed: %1 %2")
            .arg(openssl.errorString(), QString::fromLocal8Bit(openssl.readAll()).trimmed());
    }
    return std::nullopt;
}

} // namespace

QString ServerIdentity::sha256Hex() const {
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}

std::variant<ServerIdentity, QString> loadIdentity(const QString& certificatePath, const QString& keyPath) {
    auto certificatePem = readFile(certificatePath);
    if (auto* problem = std::get_if<QString>(&certificatePem))
        return *problem;
    auto keyPem = readFile(keyPath);
    if (auto* problem = std::get_if<QString>(&keyPem))
        return *problem;
    ServerIdentity identity;
    identity.certificate = QSslCertificate(std::get<QByteArray>(certificatePem), QSsl::Pem);
    if (identity.certificate.isNull())
        return QStringLiteral("no PEM certificate in ") + certificatePath;
    // QSslKey must be told the algorithm beforehand and is null when the PEM text does not fit it,
    // so RSA is tried first and then EC.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec}) {
        identity.key = QSslKey(std::get<QByteArray>(keyPem), algorithm, QSsl::Pem);
        if (!identity.key.isNull())
            return identity;
    }
    return QStringLiteral("no RSA or EC private key in ") + keyPath;
}

std::variant<ServerIdentity, QString> selfSignedIdentity(const QString& host, const QString& directory) {
    if (!directory.isEmpty()) {
        const QString certificatePath = QDir(directory).filePath(QStringLiteral("cert.pem"));
        const QString keyPath = QDir(directory).filePath(QStringLiteral("key.pem"));
        auto existing = loadIdentity(certificatePath, keyPath);
        if (auto* identity = std::get_if<ServerIdentity>(&existing)) {
            const QStringList names = identity->certificate.subjectInfo(QSslCertificate::CommonName);
            // A pair that cannot be loaded, as on the first start, or that names another host is
            // made anew. Certificates last 30 days, so one is replaced once a day or less is left;
            // its fingerprint changes then.
            if (names.contains(host) &&
                identity->certificate.expiryDate() > QDateTime::currentDateTimeUtc().addDays(1))
                return existing;
        }
        if (const auto problem = runOpenssl(host, certificatePath, keyPath))
            return *problem;
        return loadIdentity(certificatePath, keyPath);
    }
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return QStringLiteral("cannot make a temporary directory: ") + scratch.errorString();
    const QString certificatePath = scratch.filePath(QStringLiteral("cert.pem"));
    const QString keyPath = scratch.filePath(QStringLiteral("key.pem"));
    if (const auto problem = runOpenssl(host, certificatePath, keyPath))
        return *problem;
    // The result is built before scratch is destroyed, so both files are read while they still
    // exist.
    return loadIdentity(certificatePath, keyPath);
}
