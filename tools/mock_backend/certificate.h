#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <variant>

struct ServerIdentity {
    QSslCertificate certificate;
    QSslKey key;

    // Lower-case hexadecimal SHA-256 of the certificate's DER encoding: the value a client pins.
    QString sha256Hex() const;
};

// The certificate and private key in two PEM files, or a description of the problem.
std::variant<ServerIdentity, QString> loadIdentity(const QString& certificatePath, const QString& keyPath);

// A self-signed certificate for `host` (and 127.0.0.1), made by the openssl tool. With a directory,
// the pair is kept there as cert.pem and key.pem and reused while it is valid; without one, it is
// made in a temporary directory that is removed at once, so the key lives only in memory.
std::variant<ServerIdentity, QString> selfSignedIdentity(const QString& host, const QString& directory);
