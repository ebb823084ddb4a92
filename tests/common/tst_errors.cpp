/*
 * Pins the exact texts that failures turn into, mostly through data tables whose rows give an
 * input and the full expected text. AppError puts a prefix chosen by its kind before the message;
 * the two mapping functions turn Qt's network error codes, Qt's wording and a host name into such
 * an error. failureText does the same for whatever exception was caught, and
 * withoutExceptionPrefix shortens a finished text. Since whole strings are compared, a change of
 * even a space or colon in a text fails here.
 */
#include "common/errors.h"

#include <QSslError>
#include <QtTest>

class ErrorsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textForms_data();
    void textForms();
    void timeoutTexts();
    void replyErrorMapping_data();
    void replyErrorMapping();
    void socketErrorMapping_data();
    void socketErrorMapping();
    void certificateFailureNamesCertificate();
    void failureTextOfAnyException();
    void prefixRemoval_data();
    void prefixRemoval();
};

void ErrorsTest::textForms_data() {
    // The kind travels through the table as an int, and textForms casts it back to the enum.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    using K = AppError::Kind;
    QTest::newRow("plain") << int(K::Plain) << QStringLiteral("Ошибка входа")
                           << QStringLiteral("Exception: Ошибка входа");
    QTest::newRow("socket") << int(K::Socket) << QStringLiteral("Connection refused")
                            << QStringLiteral("SocketException: Connection refused");
    QTest::newRow("handshake") << int(K::Handshake) << QStringLiteral("CERTIFICATE_VERIFY_FAILED")
                               << QStringLiteral("HandshakeException: CERTIFICATE_VERIFY_FAILED");
    QTest::newRow("client") << int(K::Client) << QStringLiteral("boom")
                            << QStringLiteral("ClientException: boom");
    // This kind names two layers in its prefix, unlike the "socket" and "client" rows, which name
    // one each.
    QTest::newRow("client wrapping socket")
        << int(K::ClientSocket) << QStringLiteral("Failed host lookup: 'x'")
        << QStringLiteral("ClientException with SocketException: Failed host lookup: 'x'");
    QTest::newRow("http") << int(K::Http) << QStringLiteral("Truncated HTTPS response from API")
                          << QStringLiteral("HttpException: Truncated HTTPS response from API");
    QTest::newRow("format") << int(K::Format) << QStringLiteral("Unexpected character")
                            << QStringLiteral("FormatException: Unexpected character");
    // The prefixes do not follow one pattern: this one and the range one do not end in
    // "Exception", so a prefix cannot be built from the kind's name alone.
    QTest::newRow("invalid argument")
        << int(K::InvalidArgument) << QStringLiteral("Invalid VLESS link (missing UUID)")
        << QStringLiteral("Invalid argument(s): Invalid VLESS link (missing UUID)");
    QTest::newRow("range") << int(K::Range) << QStringLiteral("Invalid value: -5")
                           << QStringLiteral("RangeError: Invalid value: -5");
}

void ErrorsTest::textForms() {
    QFETCH(int, kind);
    QFETCH(QString, message);
    QFETCH(QString, text);
    const AppError error(AppError::Kind(kind), message);
    QCOMPARE(error.text(), text);
    QCOMPARE(error.message(), message);
    // what() has to carry UTF-8: the Cyrillic message of the "plain" row would not survive a
    // narrower encoding.
    QCOMPARE(QString::fromUtf8(error.what()), text);
}

void ErrorsTest::timeoutTexts() {
    // Without a description of its own, a timeout ends in "Future not completed".
    QCOMPARE(AppError::timeout(std::chrono::seconds(15)).text(),
             QStringLiteral("TimeoutException after 0:00:15.000000: Future not completed"));
    // 3,723,450 ms are 1 h (3,600,000), 2 min (120,000), 3 s (3,000) and 450 ms, giving
    // 1:02:03.450000: hours without padding, minutes and seconds with two digits, the fraction
    // with six.
    QCOMPARE(AppError::timeout(std::chrono::milliseconds(3'723'450), QStringLiteral("VPN config")).text(),
             QStringLiteral("TimeoutException after 1:02:03.450000: VPN config"));
}

void ErrorsTest::replyErrorMapping_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("qtText");
    QTest::addColumn<QString>("text");
    // Qt's own sentence is dropped here, and the quoted host comes from the host argument.
    QTest::newRow("host not found")
        << int(QNetworkReply::HostNotFoundError) << QStringLiteral("Host api.test not found")
        << QStringLiteral("ClientException with SocketException: Failed host lookup: 'api.test'");
    QTest::newRow("refused") << int(QNetworkReply::ConnectionRefusedError)
                             << QStringLiteral("Connection refused")
                             << QStringLiteral("ClientException with SocketException: Connection refused");
    // Qt's general error code still ends as a socket failure, with "Network unreachable" reworded
    // to "Network is unreachable".
    QTest::newRow("unreachable") << int(QNetworkReply::UnknownNetworkError)
                                 << QStringLiteral("Network unreachable")
                                 << QStringLiteral(
                                        "ClientException with SocketException: Network is unreachable");
    QTest::newRow("tls to plain port")
        << int(QNetworkReply::SslHandshakeFailedError)
        << QStringLiteral("SSL handshake failed: wrong version number")
        << QStringLiteral(
               "HandshakeException: Handshake error in client (SSL handshake failed: wrong version number)");
    // The code is the same as in the row above and only Qt's text differs: with a certificate
    // named in it, the result gains the CERTIFICATE_VERIFY_FAILED marker before that text.
    QTest::newRow("certificate in Qt's text")
        << int(QNetworkReply::SslHandshakeFailedError)
        << QStringLiteral("The certificate is self-signed, and untrusted")
        << QStringLiteral("HandshakeException: Handshake error in client (OS Error: "
                          "CERTIFICATE_VERIFY_FAILED: The certificate is self-signed, and untrusted)");
    QTest::newRow("protocol") << int(QNetworkReply::ProtocolFailure) << QStringLiteral("bad chunk")
                              << QStringLiteral("HttpException: bad chunk");
    // A code without a form of its own among these rows comes out as a plain client failure with
    // Qt's text unchanged.
    QTest::newRow("other") << int(QNetworkReply::ProxyConnectionRefusedError)
                           << QStringLiteral("proxy refused")
                           << QStringLiteral("ClientException: proxy refused");
}

void ErrorsTest::replyErrorMapping() {
    QFETCH(int, code);
    QFETCH(QString, qtText);
    QFETCH(QString, text);
    // The host is the same for each row, but only the failed lookup shows it in its text.
    QCOMPARE(
        mapNetworkReplyError(QNetworkReply::NetworkError(code), qtText, QStringLiteral("api.test")).text(),
        text);
}

// The same failures met on a bare socket: the text begins with "SocketException", without the
// "ClientException with" layer that a network reply adds.
void ErrorsTest::socketErrorMapping_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("qtText");
    QTest::addColumn<QString>("text");
    QTest::newRow("host not found") << int(QAbstractSocket::HostNotFoundError)
                                    << QStringLiteral("Host not found")
                                    << QStringLiteral("SocketException: Failed host lookup: 'api.test'");
    QTest::newRow("refused") << int(QAbstractSocket::ConnectionRefusedError)
                             << QStringLiteral("Connection refused")
                             << QStringLiteral("SocketException: Connection refused");
    QTest::newRow("unreachable") << int(QAbstractSocket::NetworkError)
                                 << QStringLiteral("Network unreachable")
                                 << QStringLiteral("SocketException: Network is unreachable");
    // Another text that is reworded: "Socket operation timed out" becomes "Connection timed out",
    // and the kind stays a socket failure rather than AppError's own timeout.
    QTest::newRow("timed out") << int(QAbstractSocket::SocketTimeoutError)
                               << QStringLiteral("Socket operation timed out")
                               << QStringLiteral("SocketException: Connection timed out");
    QTest::newRow("handshake") << int(QAbstractSocket::SslHandshakeFailedError)
                               << QStringLiteral("unexpected eof")
                               << QStringLiteral(
                                      "HandshakeException: Handshake error in client (unexpected eof)");
}

void ErrorsTest::socketErrorMapping() {
    QFETCH(int, code);
    QFETCH(QString, qtText);
    QFETCH(QString, text);
    QCOMPARE(mapSocketError(QAbstractSocket::SocketError(code), qtText, QStringLiteral("api.test")).text(),
             text);
}

void ErrorsTest::certificateFailureNamesCertificate() {
    const QList<QSslError> errors{QSslError(QSslError::SelfSignedCertificate),
                                  QSslError(QSslError::HostNameMismatch)};
    // The text "x" says nothing of a certificate, so the word checked below can only come from the
    // list of SSL errors.
    const QString text = mapSocketError(QAbstractSocket::SslHandshakeFailedError, QStringLiteral("x"),
                                        QStringLiteral("h"), errors)
                             .text();
    QVERIFY(text.startsWith(QStringLiteral("HandshakeException: ")));
    QVERIFY(text.contains(QStringLiteral("CERTIFICATE")));
    // The mismatch is second in the list, so reporting the first error alone would fail. The
    // expected words are taken from Qt itself, whose wording may differ between versions.
    QVERIFY(text.contains(QSslError(QSslError::HostNameMismatch).errorString()));
}

// Three cases in turn: an AppError keeps its own text, a standard exception gives what() behind
// "Exception: ", and a thrown value of another type, here an int, has no text to give and gets a
// fixed one.
void ErrorsTest::failureTextOfAnyException() {
    QCOMPARE(failureText(std::make_exception_ptr(AppError::socket(QStringLiteral("Connection refused")))),
             QStringLiteral("SocketException: Connection refused"));
    QCOMPARE(failureText(std::make_exception_ptr(std::runtime_error("disk full"))),
             QStringLiteral("Exception: disk full"));
    QCOMPARE(failureText(std::make_exception_ptr(42)), QStringLiteral("Exception: unknown failure"));
}

void ErrorsTest::prefixRemoval_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("Exception: Нет связи") << QStringLiteral("Нет связи");
    // Removing one prefix would leave "Exception: x"; both have to go.
    QTest::newRow("nested") << QStringLiteral("Exception: Exception: x") << QStringLiteral("x");
    // The removal is not bound to the start of the text: "Exception: " is also cut out of
    // "SocketException: ", which leaves "Socket" joined directly to the message.
    QTest::newRow("socket keeps its kind") << QStringLiteral("SocketException: Connection refused")
                                           << QStringLiteral("SocketConnection refused");
    // A text without the prefix comes back as it was.
    QTest::newRow("no prefix") << QStringLiteral("xray exit 23") << QStringLiteral("xray exit 23");
}

void ErrorsTest::prefixRemoval() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(withoutExceptionPrefix(text), shown);
}

QTEST_GUILESS_MAIN(ErrorsTest)
#include "tst_errors.moc"
