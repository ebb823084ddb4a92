// The transport against a real TLS server on loopback: the fallback requester on 127.0.0.1:9443 and
// the pinned HTTP clients, with a self-signed certificate made for the API host at test time.

#include "api/pinned_http.h"
#include "common/errors.h"
#include "common/settings.h"
#include "support/test_support.h"
#include "support/tls_test_server.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

using testing::failureOf;

const QString kServerIp = QStringLiteral("127.0.0.1");
const QString kApiHost = QStringLiteral("127.0.0.1.lindra.test");
constexpr quint16 kApiPort = 9443;

// True only for a handshake failure whose text also names the certificate. A timeout, a refused
// connection or a handshake that broke for another reason gives false, and so does an empty
// optional, meaning that the request succeeded. Tests that expect a rejection therefore cannot
// pass by accident on some other error.
bool isCertificateFailure(const std::optional<QString>& failure) {
    return failure && failure->startsWith(QLatin1String("HandshakeException: ")) &&
           failure->contains(QLatin1String("CERTIFICATE"));
}

// Sends `pieces` 50 ms apart, then closes when asked to.
void sendPieces(QSslSocket* connection, const QList<QByteArray>& pieces, bool closeAfter) {
    // Delays count from the call, not from the previous piece: three pieces go out at 0, 50 and
    // 100 ms, and the close follows at 150 ms. The socket is the context object of each timer, so
    // pieces still waiting are dropped if the connection is destroyed first.
    int delay = 0;
    for (const QByteArray& piece : pieces) {
        QTimer::singleShot(delay, connection, [connection, piece] { connection->write(piece); });
        delay += 50;
    }
    // By now the delay is one step beyond the last piece, so the client has time to see that piece
    // before the connection ends.
    if (closeAfter)
        QTimer::singleShot(delay, connection, [connection] { connection->disconnectFromHost(); });
}

} // namespace

// Qt Test runs the slots in the order of their declaration, and the order matters: initTestCase
// makes the certificates and the settings that the rest read, the plain-client test needs a
// process without the installed security, and installationConfiguresEveryClient then changes that
// for good. A typical test starts a local TLS server, sends one request through a pinned client or
// through apiRequestViaIp, and checks both the outcome and what the server received. Servers are
// local to each test, which frees the fixed port for the next one.
class PinnedHttpTlsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests; if a check here fails, Qt Test runs none of them.
    void initTestCase() {
        QVERIFY(QSslSocket::supportsSsl());
        QVERIFY(_dir.isValid());
        QVERIFY(makeCertificate(QStringLiteral("pinned")));
        // Both certificates are made for the same host name, so the impostor differs in its key
        // and digest but not in its name. A rejection of it is thus due to the digest.
        QVERIFY(makeCertificate(QStringLiteral("impostor")));
        const auto pinned = QSslCertificate::fromPath(certificatePath(QStringLiteral("pinned")));
        // An unreadable file gives an empty list, on which first() below must not be called.
        QCOMPARE(pinned.size(), 1);
        // Upper case: the pin is compared without regard to letter case.
        const QString pin =
            QString::fromLatin1(pinned.first().digest(QCryptographicHash::Sha256).toHex()).toUpper();
        QVERIFY(testing::useSettingsOverride(_dir.path(), {
                                                              {"VpnServerIp", kServerIp},
                                                              {"ExpectedExitIp", "192.0.2.55"},
                                                              {"WildcardDnsSuffix", "lindra.test"},
                                                              {"ApiCertSha256", pin},
                                                          }));
        // The certificates were made for kApiHost, so the host derived from the settings has to be
        // the same name. A mismatch would otherwise show up later as puzzling handshake failures.
        QCOMPARE(appSettings().ApiHost(), kApiHost);
        QCOMPARE(appSettings().ApiCertSha256, pin);
    }

    // Runs first: installation is process-wide.
    void clientsBeforeInstallationArePlain() {
        const std::unique_ptr<HttpClient> client(newHttpClient());
        // DefaultProxy is what a manager reports while no proxy has been set on it; after
        // installation the same call has to report NoProxy.
        QCOMPARE(client->proxy().type(), QNetworkProxy::DefaultProxy);
        QVERIFY(!client->connectionTimeout());
        QVERIFY(!client->idleTimeout());

        const auto server = startServer(QStringLiteral("pinned"));
        QVERIFY(server);
        // Without this the client would follow the application-wide proxy, and a proxy set up on
        // the machine could divert the loopback request.
        client->setProxy(QNetworkProxy::NoProxy);
        PinnedHttp http(client.get());
        // This client knows nothing of the pin, so the self-signed certificate has to fail
        // ordinary verification, even though it is the one named in the settings.
        const auto failure = failureOf(http.request("GET", apiUrl(kServerIp, kApiPort, "/ok")));
        QVERIFY2(isCertificateFailure(failure), qPrintable(failure.value_or("no failure")));
    }

    void installationConfiguresEveryClient() {
        // Nothing in this class undoes the installation, so every test declared below runs with it
        // in force.
        installAppSecurity();
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);

        // The requested security context is ignored: the process-wide configuration applies.
        const std::unique_ptr<HttpClient> client(newHttpClient(nullptr, QSslConfiguration()));
        PinnedHttp& shared = PinnedHttp::client();
        QCOMPARE(&shared, &PinnedHttp::client());
        QVERIFY(shared.httpClient() != client.get());
        // The freshly made client and the shared one must report the same limits, which were both
        // unset before the installation.
        for (const HttpClient* configured : {client.get(), shared.httpClient()}) {
            QCOMPARE(configured->proxy().type(), QNetworkProxy::NoProxy);
            QCOMPARE(configured->connectionTimeout(), std::optional(std::chrono::milliseconds(15s)));
            QCOMPARE(configured->idleTimeout(), std::optional(20s));
        }

        const auto server = startServer(QStringLiteral("pinned"));
        QVERIFY(server);
        PinnedHttp http(client.get());
        // One server handles both clients in turn. This is the same URL and certificate that the
        // plain client refused in the test above, so success here comes from the installation.
        for (PinnedHttp* pinned : {&http, &shared}) {
            const HttpResponse response =
                testing::runToEnd(pinned->request("GET", apiUrl(kServerIp, kApiPort, "/ok")));
            QCOMPARE(response.status(), 200);
            QCOMPARE(response.body(), QByteArray("ok"));
        }
    }

    void pinnedClientCertificateRule_data() {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("pinned certificate for the server address") << "pinned" << kServerIp << true;
        QTest::newRow("certificate with another digest") << "impostor" << kServerIp << false;
        QTest::newRow("pinned certificate on a host outside the pinned names") << "pinned"
                                                                               << "127.0.0.2" << false;
    }
    void pinnedClientCertificateRule() {
        QFETCH(QString, certificate);
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        const auto server = startServer(certificate, QHostAddress(address), kApiPort);
        QVERIFY(server);
        const std::unique_ptr<HttpClient> client(createPinnedApiHttpClient());
        PinnedHttp http(client.get());
        // The pending request is moved into exactly one helper: runToEnd yields the response,
        // failureOf yields the error text or nothing.
        auto request = http.request("GET", apiUrl(address, kApiPort, "/ok"));
        if (accepted) {
            const HttpResponse response = testing::runToEnd(std::move(request));
            QCOMPARE(response.status(), 200);
            QCOMPARE(response.body(), QByteArray("ok"));
        } else {
            const auto failure = failureOf(std::move(request));
            QVERIFY2(isCertificateFailure(failure), qPrintable(failure.value_or("no failure")));
            // Rejecting the certificate is not enough: no request may reach the server before the
            // check has refused it.
            QVERIFY(server->requests().isEmpty());
        }
    }

    void pinnedClientSendsRequestAndReturnsErrorStatus() {
        const auto server = startServer(QStringLiteral("pinned"));
        QVERIFY(server);
        // Replaces the default 200 reply of startServer. A 404 must come back as an ordinary
        // response with its headers and body, not as a failure.
        server->setResponder([](QSslSocket* connection, const QByteArray&) {
            connection->write(TlsTestServer::httpReply(404, "missing"));
        });
        const std::unique_ptr<HttpClient> client(createPinnedApiHttpClient());
        PinnedHttp http(client.get());
        const HeaderList headers{{"X-Test", "1"}, {"Content-Type", "application/json"}};
        const HttpResponse response = testing::runToEnd(
            http.request("POST", apiUrl(kServerIp, kApiPort, "/api/x?y=1"), headers, QByteArray("{}")));

        QCOMPARE(response.status(), 404);
        QCOMPARE(response.headers().value("x-served-by"), QStringLiteral("Fixture"));
        QCOMPARE(response.body(), QByteArray("missing"));
        QCOMPARE(server->requests().size(), 1);
        const QByteArray& sent = server->requests().first();
        // The request line has to keep the query string together with the path.
        QVERIFY2(sent.startsWith("POST /api/x?y=1 HTTP/1.1\r\n"), sent.constData());
        QVERIFY2(sent.contains("\r\nX-Test: 1\r\n"), sent.constData());
        // The blank line directly before the two body bytes shows that the head is complete and
        // that nothing follows the body.
        QVERIFY2(sent.endsWith("\r\n\r\n{}"), sent.constData());
    }

    // The pinned client reads an answer up to the API's limit and refuses a larger one, whether its
    // size is declared or only shows as it arrives.
    void pinnedClientBodyLimit_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("accepted");
        const QByteArray atLimit(kApiBodyLimit, 'a');
        // One byte more than the limit is the smallest size that must be refused, so together with
        // the row at the limit it catches an off-by-one in the comparison.
        const QByteArray pastLimit(kApiBodyLimit + 1, 'b');
        QTest::newRow("exactly the limit") << TlsTestServer::httpReply(200, atLimit) << true;
        QTest::newRow("declared one byte past") << TlsTestServer::httpReply(200, pastLimit) << false;
        // Without Content-Length the body runs until the connection closes, so the client can only
        // notice the excess by counting. The additions are evaluated before the stream operators,
        // which makes this one reply with a body of twice the limit plus two bytes.
        QTest::newRow("undeclared, past the limit as it arrives")
            << "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + pastLimit + pastLimit << false;
    }
    void pinnedClientBodyLimit() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, accepted);
        const auto server = startServer(QStringLiteral("pinned"));
        QVERIFY(server);
        server->setResponder([reply](QSslSocket* connection, const QByteArray&) {
            connection->write(reply);
            // The socket sends what is still queued before it closes, so the large replies are not
            // cut short. The reply without a declared length also needs this close to mark its
            // end.
            connection->disconnectFromHost();
        });
        const std::unique_ptr<HttpClient> client(createPinnedApiHttpClient());
        PinnedHttp http(client.get());
        auto request = http.request("GET", apiUrl(kServerIp, kApiPort, "/api/x"), {}, std::nullopt);
        if (accepted) {
            QCOMPARE(testing::runToEnd(std::move(request)).body().size(), kApiBodyLimit);
        } else {
            const auto failure = failureOf(std::move(request));
            // The text spells out the limit as a number, here and in
            // viaIpReadsUntilTheReplyEnds_data, so both have to be adapted when kApiBodyLimit
            // changes.
            QCOMPARE(failure.value_or("no failure"),
                     QStringLiteral("FormatException: Response body larger than 1048576 bytes"));
        }
    }

    void connectionTimeoutCoversOnlyOpening_data() {
        QTest::addColumn<bool>("serverAnswersHandshake");
        QTest::newRow("handshake never answered") << false;
        QTest::newRow("reply slower than the limit") << true;
    }
    // Checks both sides of the limit: it must cover the TLS handshake and not just the TCP
    // connect, and it must stop counting once the connection is open.
    void connectionTimeoutCoversOnlyOpening() {
        QFETCH(bool, serverAnswersHandshake);
        constexpr auto limit = 300ms;
        // A plain TCP listener: the connect succeeds, but nobody answers the TLS greeting, so the
        // handshake hangs until the limit ends it.
        QTcpServer silent;
        // Port 0 lets the system choose a free port, which is read back through port() below.
        const auto server = startServer(QStringLiteral("pinned"), QHostAddress::LocalHost, 0);
        QVERIFY(server);
        server->setResponder([limit](QSslSocket* connection, const QByteArray&) {
            // The reply comes 3 * 300 = 900 ms after the request, well past the limit of 300 ms,
            // and must still be received.
            QTimer::singleShot(3 * limit, connection,
                               [connection] { connection->write(TlsTestServer::httpReply(200, "late")); });
        });
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const quint16 port = serverAnswersHandshake ? server->port() : silent.serverPort();

        ApiTransportTimings timings;
        timings.connectLimit = limit;
        const std::unique_ptr<HttpClient> client(createPinnedApiHttpClient(nullptr, timings));
        PinnedHttp http(client.get());
        QElapsedTimer elapsed;
        elapsed.start();
        auto request = http.request("GET", apiUrl(kServerIp, port, "/slow"));
        if (serverAnswersHandshake) {
            QCOMPARE(testing::runToEnd(std::move(request)).body(), QByteArray("late"));
        } else {
            QCOMPARE(failureOf(std::move(request)),
                     std::optional(QStringLiteral("SocketException: Connection timed out")));
            // The lower bound shows that the limit ended the attempt and not an earlier error; the
            // upper one leaves room for a slow machine.
            QVERIFY(elapsed.elapsed() >= limit.count());
            QVERIFY(elapsed.elapsed() < 3000);
        }
    }

    void idleConnectionsClose() {
        const auto server = startServer(QStringLiteral("pinned"), QHostAddress::LocalHost, 0);
        QVERIFY(server);
        ApiTransportTimings timings;
        timings.idleTimeout = 1s;
        const std::unique_ptr<HttpClient> client(createPinnedApiHttpClient(nullptr, timings));
        PinnedHttp http(client.get());
        // Created before the request, so that a connection closed too early is counted as well and
        // then fails the duration check below.
        QSignalSpy closed(server.get(), &TlsTestServer::connectionClosed);
        QCOMPARE(testing::runToEnd(http.request("GET", apiUrl(kServerIp, server->port(), "/ok"))).status(),
                 200);
        QElapsedTimer idle;
        idle.start();
        // Keeps the event loop running while it waits; the client's idle timer could not fire
        // without it.
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 5000);
        // The clock starts only after the response has been handed over, slightly later than the
        // connection fell idle, so a correct run may measure a little less than the full 1000 ms.
        QVERIFY2(idle.elapsed() >= 900, qPrintable(QString::number(idle.elapsed())));
    }

    void viaIpSendsExactHeadAndStopsAtContentLength() {
        const auto server = startServer(QStringLiteral("pinned"));
        QVERIFY(server);
        const QByteArray reply = TlsTestServer::httpReply(200, "{\"token\":\"t\"}");
        // The connection stays open: reading must stop at the declared length.
        server->setResponder(
            [reply](QSslSocket* connection, const QByteArray&) { connection->write(reply); });
        ApiTransportTimings timings;
        // Far above the 5000 ms allowed below: a reader that ignored Content-Length and waited for
        // silence would take 10 s and fail the test.
        timings.silenceLimit = 10s;
        const QByteArray body = "{\"email\":\"a@b.c\"}";
        const HeaderList headers{{"Content-Type", "application/json; charset=utf-8"}};
        QElapsedTimer elapsed;
        elapsed.start();
        const HttpResponse response = testing::runToEnd(
            apiRequestViaIp(QUrl(appSettings().ApiBaseUrl() + "/api/auth/login"), headers, body, timings));

        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(response.status(), 200);
        QCOMPARE(response.headers().value("content-type"), QStringLiteral("text/plain"));
        QCOMPARE(response.body(), QByteArray("{\"token\":\"t\"}"));
        // Comparing the whole list fixes the order of the header lines and also proves that
        // exactly one request was sent. The caller's header stands between the fixed lines and
        // Content-Length, whose 17 is the byte count of the JSON body above. The Host line carries
        // the name without a port.
        QCOMPARE(server->requests(), QList<QByteArray>{"POST /api/auth/login HTTP/1.1\r\n"
                                                       "Host: 127.0.0.1.lindra.test\r\n"
                                                       "Connection: close\r\n"
                                                       "Accept: application/json\r\n"
                                                       "Content-Type: application/json; charset=utf-8\r\n"
                                                       "Content-Length: 17\r\n"
                                                       "\r\n" +
                                                       body});
        // The name sent in the handshake is the API host, not the address connected to.
        QCOMPARE(server->serverNames(), QStringList{appSettings().ApiHost()});
    }

    // An empty failure column means that the request must succeed with the given body; otherwise
    // the body column is not looked at.
    void viaIpReadsUntilTheReplyEnds_data() {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<int>("silenceMs");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");

        // The chunk sizes 4 and 5 frame Wiki and pedia, and the chunk of size 0 ends the body. The
        // framing must be gone from the result, which leaves the nine letters of Wikipedia.
        QTest::newRow("chunked reply read until the server closes")
            << QList<QByteArray>{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "4\r\nWiki\r\n",
                                 "5\r\npedia\r\n0\r\n\r\n"}
            << true << 5000 << QByteArray("Wikipedia") << QString();
        // The second piece comes 50 ms after the first, within the 300 ms of permitted silence, so
        // it still belongs to the body. With no length and no close, only the silence after it
        // ends the reading.
        QTest::newRow("reply without length ends after silence")
            << QList<QByteArray>{"HTTP/1.1 200 OK\r\n\r\npart", "ial"} << false << 300
            << QByteArray("partial") << QString();
        // Three of ten promised bytes arrive. The requester returns what it has and does not
        // report an error.
        QTest::newRow("declared length never reached, server closes")
            << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"} << true << 5000
            << QByteArray("abc") << QString();
        // The data stops in the middle of a header name, before the blank line that ends the head,
        // so there is no response to return.
        QTest::newRow("server closes before the head ends")
            << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-"} << true << 5000 << QByteArray()
            << QStringLiteral("HttpException: Truncated HTTPS response from API");
        // A body past the API's limit is not read to its end.
        const QByteArray oversize(kApiBodyLimit + (128 << 10), 'x');
        QTest::newRow("body past the limit")
            << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(oversize.size()) +
                                     "\r\n\r\n",
                                 oversize}
            << true << 5000 << QByteArray()
            << QStringLiteral("FormatException: Response body larger than 1048576 bytes");
        // The status line does contain 200, but in this form it is read as status code 0, and the
        // request has to fail.
        QTest::newRow("HTTP/2 status line") << QList<QByteArray>{"HTTP/2 200\r\n\r\n{}"} << true << 5000
                                            << QByteArray() << QStringLiteral("Invalid status code 0.");
    }
    void viaIpReadsUntilTheReplyEnds() {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(bool, closeAfter);
        QFETCH(int, silenceMs);
        QFETCH(QString, failure);
        const auto server = startServer(QStringLiteral("pinned"));
        QVERIFY(server);
        server->setResponder([pieces, closeAfter](QSslSocket* connection, const QByteArray&) {
            sendPieces(connection, pieces, closeAfter);
        });
        ApiTransportTimings timings;
        timings.silenceLimit = std::chrono::milliseconds(silenceMs);
        QElapsedTimer elapsed;
        elapsed.start();
        auto request = apiRequestViaIp(QUrl(appSettings().ApiBaseUrl() + "/api/auth/login"), {},
                                       QByteArray("{}"), timings);
        if (failure.isEmpty()) {
            const HttpResponse response = testing::runToEnd(std::move(request));
            QCOMPARE(response.status(), 200);
            // QTEST fetches the expected value from the body column itself, which is why there is
            // no QFETCH for it.
            QTEST(response.body(), "body");
        } else {
            const auto raised = failureOf(std::move(request));
            // Searches within the text because the expected entries are not all complete messages:
            // the HTTP/2 row gives only the part about the status code.
            QVERIFY2(raised && raised->contains(failure), qPrintable(raised.value_or("no failure")));
        }
        // A closing server ends the reading long before the silence limit; a silent one only at it.
        if (closeAfter)
            QVERIFY2(elapsed.elapsed() < silenceMs / 2, qPrintable(QString::number(elapsed.elapsed())));
        else
            QVERIFY2(elapsed.elapsed() >= silenceMs, qPrintable(QString::number(elapsed.elapsed())));
    }

    void viaIpRejectsCertificateWithOtherDigest() {
        const auto server = startServer(QStringLiteral("impostor"));
        QVERIFY(server);
        // Headers, body and timings are left at their defaults, since the request must not get
        // past the handshake.
        const auto failure = failureOf(apiRequestViaIp(QUrl(appSettings().ApiBaseUrl() + "/api/auth/login")));
        QVERIFY2(isCertificateFailure(failure), qPrintable(failure.value_or("no failure")));
        // The login request must not have been sent to a server that failed the check.
        QVERIFY(server->requests().isEmpty());
    }

    // A certificate the platform trusts for the API host passes without the pin: the name checked is
    // the API host, not the address connected to.
    void viaIpAcceptsPlatformVerifiedCertificate() {
        const auto server = startServer(QStringLiteral("impostor"));
        QVERIFY(server);
        server->setResponder([](QSslSocket* connection, const QByteArray&) {
            connection->write(TlsTestServer::httpReply(200, "trusted"));
        });
        const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
        // The default configuration belongs to the whole process. The guard is set up before the
        // change and also runs when a failed check returns early, so later tests do not inherit
        // the extra trust.
        const auto restore =
            qScopeGuard([original] { QSslConfiguration::setDefaultConfiguration(original); });
        QSslConfiguration trusting = original;
        // Makes the self-signed impostor a trusted root of its own. Its digest still differs from
        // the pin, so the success below can only come from platform verification;
        // viaIpRejectsCertificateWithOtherDigest is the same case without this trust.
        trusting.addCaCertificates(certificatePath(QStringLiteral("impostor")));
        QSslConfiguration::setDefaultConfiguration(trusting);

        const HttpResponse response =
            testing::runToEnd(apiRequestViaIp(QUrl(appSettings().ApiBaseUrl() + "/api/auth/login")));
        QCOMPARE(response.body(), QByteArray("trusted"));
    }

    void viaIpConnectLimit() {
        // A listener that accepts nothing, with its queue filled: the next connect hangs.
        QTcpServer full;
        // The backlog has to be set before listen(), which passes it to the system.
        full.setListenBacklogSize(0);
        QVERIFY(full.listen(QHostAddress::LocalHost, kApiPort));
        // Keeps Qt from taking connections out of the queue, which would make room for the connect
        // under test.
        full.pauseAccepting();
        QTcpSocket filler;
        filler.connectToHost(QHostAddress::LocalHost, kApiPort);
        // Waits until the filler really holds its place; otherwise the tested request could get
        // there first and connect.
        QVERIFY(filler.waitForConnected(5000));

        ApiTransportTimings timings;
        timings.connectLimit = 300ms;
        QElapsedTimer elapsed;
        elapsed.start();
        const auto failure =
            failureOf(apiRequestViaIp(QUrl(appSettings().ApiBaseUrl() + "/api/auth/login"), {}, {}, timings));
        QCOMPARE(failure, std::optional(QStringLiteral("SocketException: Connection timed out")));
        // At least 300 ms shows that the attempt ran into the limit and was not refused at once,
        // which is the case viaIpRefusedConnection covers.
        QVERIFY2(elapsed.elapsed() >= 300 && elapsed.elapsed() < 3000,
                 qPrintable(QString::number(elapsed.elapsed())));
    }

    // Starts no server on purpose. It relies on the API port being free, that is, on earlier tests
    // having destroyed their listeners and on no other program using the port.
    void viaIpRefusedConnection() {
        const auto failure = failureOf(apiRequestViaIp(QUrl(appSettings().ApiBaseUrl() + "/api/auth/login")));
        QCOMPARE(failure, std::optional(QStringLiteral("SocketException: Connection refused")));
    }

private:
    QString certificatePath(const QString& name) const { return _dir.filePath(name + ".crt"); }
    QString keyPath(const QString& name) const { return _dir.filePath(name + ".key"); }

    // Every certificate gets the same host name, whatever its file name, so that tests can tell
    // them apart by digest alone.
    bool makeCertificate(const QString& name) const {
        return testing::makeCertificate(certificatePath(name), keyPath(name), kApiHost, false);
    }

    // A server with the named certificate that answers 200 "ok" unless told otherwise; null when it
    // cannot listen.
    std::unique_ptr<TlsTestServer> startServer(const QString& certificate,
                                               const QHostAddress& address = QHostAddress::LocalHost,
                                               quint16 port = kApiPort) const {
        auto server = std::make_unique<TlsTestServer>(certificatePath(certificate), keyPath(certificate));
        // Set before listening, so that no connection can arrive without a responder. Tests
        // replace it by calling setResponder again.
        server->setResponder([](QSslSocket* connection, const QByteArray&) {
            connection->write(TlsTestServer::httpReply(200, "ok"));
        });
        // Fails for instance when the port is still taken. Callers have to check the pointer
        // before using it.
        if (!server->listen(address, port))
            return nullptr;
        return server;
    }

    static QUrl apiUrl(const QString& host, quint16 port, const QString& pathAndQuery) {
        return QUrl(QStringLiteral("https://%1:%2%3").arg(host).arg(port).arg(pathAndQuery));
    }

    // Holds the certificates, the keys and the settings override, and deletes them when the test
    // object is destroyed. It must therefore outlive every server and request.
    QTemporaryDir _dir;
};

// Provides an application object with an event loop, which the sockets and timers need, but no
// GUI, so the test also runs without a display.
QTEST_GUILESS_MAIN(PinnedHttpTlsTest)
#include "tst_pinned_http_tls.moc"
