/*
 * Checks what the mock backend says about the caller's address, the extra headers it puts on
 * answers, the scripts it refuses and the TLS connections it counts. Each _data function fills a
 * table, and the test of the same name runs once per row: it posts the row's JSON to a /__mock
 * control and then requests an ordinary path to see the effect. Requests go through the kept-open
 * client behind call() and control(), or through rawGet() when the exact bytes or a new connection
 * matter. A scripted IP echo stays in force until it is deleted or reset, so ipEcho() ends by
 * clearing it.
 */
#include "tst_mock_backend.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>

namespace {

// The backend listens on 127.0.0.1, so that is where the tests' requests come from.
const QByteArray Caller = "127.0.0.1";
const QString EchoPath = QStringLiteral("/ip");
const QString InfoPath = QStringLiteral("/api/public/info");
const QString FilePath = QStringLiteral("/downloads/core.zip");

// The table carries these as int, and acceptedConnections() casts them back for its switch.
enum Traffic { KeepAliveClient, ClosingExchanges, PlainTextOnTlsPort };

// Writes a plain-text request where a TLS handshake is expected and waits until the server drops
// the connection; false when it did not within `limit`.
bool plainTextRefused(quint16 port, std::chrono::milliseconds limit) {
    QTcpSocket socket;
    // A proxy configured for the application or the system would otherwise stand between the test
    // and the loopback port.
    socket.setProxy(QNetworkProxy::NoProxy);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool dropped = false;
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The signals arrive while loop.exec() runs below, so the request goes out once TCP is
    // connected and the captured locals are still alive.
    QObject::connect(&socket, &QTcpSocket::connected, &socket,
                     [&socket] { socket.write("GET /ip HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, [&dropped, &loop] {
        dropped = true;
        loop.quit();
    });
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    // Started before the loop, so the limit covers connecting as well as waiting for the drop.
    timer.start(limit);
    loop.exec();
    socket.abort();
    return dropped;
}

} // namespace

// Each call opens one TLS connection and asks the server to close it, which is how rawExchange()
// knows the answer is complete. The head comes back unparsed, so callers can check header order
// and body framing that a network client would hide. The path must be Latin-1 and already
// percent-encoded, as it is pasted into the request line.
RawExchange TestMockBackend::rawGet(const QString& path) const {
    const QByteArray request = "GET " + path.toLatin1() +
                               " HTTP/1.1\r\nHost: " + _backend->host().toLatin1() +
                               "\r\nConnection: close\r\n\r\n";
    // QUrl::port() gives -1 when the address names no port, and the cast would turn that into
    // 65535, so the base URL has to carry one.
    const quint16 port = static_cast<quint16>(QUrl(_backend->baseUrl()).port());
    return rawExchange(port, _backend->host(), _backend->certSha256(), request);
}

// Gives -1 when the answer has no usable "accepted" number. The control request itself travels
// over the test's own client, so the first reading in a test may include that client's connection.
qint64 TestMockBackend::connectionCount() {
    return json::integerTruncated(control("GET", QStringLiteral("/__mock/connections")), "accepted")
        .value_or(-1);
}

// An empty script leaves the backend unscripted. The "clear" column holds a method and a path
// separated by one space, which ipEcho() splits to undo the script.
void TestMockBackend::ipEcho_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("clear");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("minElapsedMs");
    const QByteArray remove = "DELETE /__mock/ip-echo";
    const QByteArray reset = "POST /__mock/reset";
    QTest::newRow("caller's address") << QByteArray() << remove << 200 << Caller << 0;
    // Inside the raw literal \n is a JSON escape that parsing turns into a line feed. The expected
    // body therefore has 12 bytes, the 11 of the address and the line feed, which shows that the
    // address is returned untrimmed.
    QTest::newRow("scripted address with a line feed")
        << QByteArray(R"({"address":"203.0.113.7\n"})") << remove << 200 << QByteArray("203.0.113.7\n") << 0;
    QTest::newRow("two addresses, cleared by reset")
        << QByteArray(R"({"address":"203.0.113.7, 10.0.0.1"})") << reset << 200
        << QByteArray("203.0.113.7, 10.0.0.1") << 0;
    // With a status but no address, only the status changes and the body falls back to the
    // caller's address.
    QTest::newRow("rate limited, body still the caller's address")
        << QByteArray(R"({"status":429})") << remove << 429 << Caller << 0;
    QTest::newRow("slow scripted address, cleared by reset")
        << QByteArray(R"({"address":"198.51.100.4","delay_ms":300})") << reset << 200
        << QByteArray("198.51.100.4") << 300;
}

void TestMockBackend::ipEcho() {
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, clear);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, minElapsedMs);
    if (!script.isEmpty())
        QVERIFY(
            !control("POST", QStringLiteral("/__mock/ip-echo"), Json::parse(script.toStdString())).is_null());
    // The answer stays scripted until it is cleared.
    for (int round = 0; round < 2; ++round) {
        const Answer answer = call("GET", EchoPath);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body, body);
        QVERIFY(answer.elapsedMs >= minElapsedMs);
    }
    // For example "DELETE /__mock/ip-echo" gives the method "DELETE" and the path
    // "/__mock/ip-echo".
    const QList<QByteArray> clearing = clear.split(' ');
    QVERIFY(!control(clearing[0], QString::fromLatin1(clearing[1])).is_null());
    const Answer after = call("GET", EchoPath);
    QCOMPARE(after.status, 200);
    QCOMPARE(after.body, Caller);
    // The echo answers GET; a POST to the same path is an unknown route.
    QCOMPARE(call("POST", EchoPath).status, 404);
}

// The extraHead column is the exact end of the response head, while bodyHolds need only occur
// somewhere in the body.
void TestMockBackend::scriptedHeaders_data() {
    QTest::addColumn<QString>("controlPath");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("extraHead");
    QTest::addColumn<QByteArray>("bodyHolds");
    QTest::newRow("fault with its own answer")
        << QStringLiteral("/__mock/faults")
        << QByteArray(R"({"path":"/api/public/info","status":503,"body":"busy",)"
                      R"("headers":{"Retry-After":"30","X-Trace":"a b"}})")
        << InfoPath << 503 << QByteArray("Retry-After: 30\r\nX-Trace: a b") << QByteArray("busy");
    // No status or body is scripted, so the real answer goes out with the header added. The body
    // is searched without removing the chunk framing, so the expected key must lie within one
    // chunk.
    QTest::newRow("fault on the real answer, chunked")
        << QStringLiteral("/__mock/faults")
        << QByteArray(R"({"path":"/api/public/info","chunked":true,"headers":{"Cache-Control":"no-store"}})")
        << InfoPath << 200 << QByteArray("Cache-Control: no-store") << QByteArray("\"price_rub\"");
    // The \" in the raw literal is a JSON escape, so the header value holds plain quotes and must
    // reach the wire with them.
    QTest::newRow("served file")
        << QStringLiteral("/__mock/files")
        << QByteArray(
               R"({"path":"/downloads/core.zip","headers":{"Content-Disposition":"attachment; x=\"y\""}})")
        << FilePath << 200 << QByteArray("Content-Disposition: attachment; x=\"y\"")
        << QByteArray("a small archive");
    QTest::newRow("IP echo") << QStringLiteral("/__mock/ip-echo")
                             << QByteArray(R"({"headers":{"Cache-Control":"no-cache"}})") << EchoPath << 200
                             << QByteArray("Cache-Control: no-cache") << Caller;
}

void TestMockBackend::scriptedHeaders() {
    QFETCH(QString, controlPath);
    QFETCH(QByteArray, script);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, extraHead);
    QFETCH(QByteArray, bodyHolds);
    // The file lies in the --files folder because the backend refuses to serve one from elsewhere.
    // Only the served-file row uses it.
    QFile file(_filesDir.filePath(QStringLiteral("core.zip")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("a small archive") > 0);
    file.close();
    Json scripted = Json::parse(script.toStdString());
    // The temporary folder's name is known only at run time, so the row cannot hold the file path.
    if (controlPath == QLatin1String("/__mock/files"))
        scripted["file"] = json::str(file.fileName());
    QVERIFY(!control("POST", controlPath, scripted).is_null());

    const RawExchange exchange = rawGet(path);
    QVERIFY(exchange.closedByServer);
    // The head is cut before its final CRLF pair, so its last header has no line ending and
    // endsWith() can compare it directly.
    const qsizetype headEnd = exchange.received.indexOf("\r\n\r\n");
    QVERIFY(headEnd > 0);
    const QByteArray head = exchange.received.left(headEnd);
    QVERIFY2(head.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), head.constData());
    // After every standard header, in the order given.
    QVERIFY2(head.endsWith("\r\nConnection: close\r\n" + extraHead), head.constData());
    QVERIFY2(exchange.received.mid(headEnd + 4).contains(bodyHolds), exchange.received.constData());
}

// The status column is what the ordinary path answers after the refusal, not the refusal itself,
// which must be 400. A fault or echo that had slipped through would show as 503 instead of 200,
// and a registered file as 200 instead of 404.
void TestMockBackend::refusedScripts_data() {
    QTest::addColumn<QString>("controlPath");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    const QString faults = QStringLiteral("/__mock/faults");
    QTest::newRow("header name with CR")
        << faults << QByteArray(R"({"path":"/api/public/info","status":503,"headers":{"X-A\r":"1"}})")
        << InfoPath << 200;
    // Parsing the JSON yields a real CR LF. Written out as it stands, the value would end its
    // header line and make X-Injected a header of its own.
    QTest::newRow("header value with CR LF")
        << faults
        << QByteArray(R"({"path":"/api/public/info","status":503,"headers":{"X-A":"1\r\nX-Injected: 1"}})")
        << InfoPath << 200;
    QTest::newRow("header value with LF alone")
        << faults << QByteArray(R"({"path":"/api/public/info","status":503,"headers":{"X-A":"1\n"}})")
        << InfoPath << 200;
    QTest::newRow("header value not a text")
        << faults << QByteArray(R"({"path":"/api/public/info","status":503,"headers":{"Retry-After":30}})")
        << InfoPath << 200;
    QTest::newRow("headers as a list")
        << faults << QByteArray(R"({"path":"/api/public/info","status":503,"headers":["X-A: 1"]})")
        << InfoPath << 200;
    QTest::newRow("empty header name")
        << faults << QByteArray(R"({"path":"/api/public/info","status":503,"headers":{"":"1"}})") << InfoPath
        << 200;
    QTest::newRow("served file, value with LF")
        << QStringLiteral("/__mock/files")
        << QByteArray(R"({"path":"/downloads/core.zip","headers":{"X-A":"\n"}})") << FilePath << 404;
    QTest::newRow("IP echo, address not a text")
        << QStringLiteral("/__mock/ip-echo") << QByteArray(R"({"address":7,"status":503})") << EchoPath
        << 200;
    QTest::newRow("IP echo, header value with CR")
        << QStringLiteral("/__mock/ip-echo") << QByteArray(R"({"status":503,"headers":{"X-A":"\r"}})")
        << EchoPath << 200;
}

void TestMockBackend::refusedScripts() {
    QFETCH(QString, controlPath);
    QFETCH(QByteArray, script);
    QFETCH(QString, path);
    QFETCH(int, status);
    Json scripted = Json::parse(script.toStdString());
    // A readable file in the served folder, so that only the headers can be refused.
    if (controlPath == QLatin1String("/__mock/files")) {
        // The file object ends with this block, which flushes and closes the file before the
        // script is posted.
        QFile file(_filesDir.filePath(QStringLiteral("readable.zip")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("zip") > 0);
        scripted["file"] = json::str(file.fileName());
    }
    const Answer refused = call("POST", controlPath, scripted);
    QCOMPARE(refused.status, 400);
    // A missing detail becomes an empty text here, so the refusal must give a reason to pass.
    QVERIFY2(!json::textOrNone(jsonOf(refused), "detail").value_or(QString()).isEmpty(),
             refused.body.constData());
    // Nothing was scripted.
    QCOMPARE(call("GET", path).status, status);
}

// The accepted column is the expected rise in the count: 5 requests over one kept connection add
// 1, 3 closing exchanges add 3, and 2 plain-text attempts add 0 because no TLS handshake
// completes.
void TestMockBackend::acceptedConnections_data() {
    QTest::addColumn<int>("traffic");
    QTest::addColumn<int>("requests");
    QTest::addColumn<qint64>("accepted");
    QTest::newRow("keep-alive client") << int(KeepAliveClient) << 5 << qint64(1);
    QTest::newRow("exchanges that close") << int(ClosingExchanges) << 3 << qint64(3);
    QTest::newRow("plain text on the TLS port") << int(PlainTextOnTlsPort) << 2 << qint64(0);
}

void TestMockBackend::acceptedConnections() {
    QFETCH(int, traffic);
    QFETCH(int, requests);
    QFETCH(qint64, accepted);
    // The test's own client keeps its connection open, so reading the count adds none.
    const qint64 before = connectionCount();
    // The reading came over a TLS connection, so at least one must be counted; this also rules out
    // the -1 of a failed reading.
    QVERIFY(before >= 1);
    QCOMPARE(connectionCount(), before);

    // Made once outside the loop, so all its requests can share one connection. The other rows
    // leave it idle, and their counts rely on it not connecting until it sends.
    PinnedClient fresh(_backend->certSha256());
    const quint16 port = static_cast<quint16>(QUrl(_backend->baseUrl()).port());
    for (int i = 0; i < requests; ++i) {
        switch (static_cast<Traffic>(traffic)) {
        case KeepAliveClient:
            QCOMPARE(fresh.send("GET", _backend->baseUrl() + EchoPath).body, Caller);
            break;
        case ClosingExchanges:
            // Matching the blank line together with the address proves that the body is the
            // address and nothing more.
            QVERIFY(rawGet(EchoPath).received.endsWith("\r\n\r\n" + Caller));
            break;
        case PlainTextOnTlsPort:
            QVERIFY(plainTextRefused(port, std::chrono::seconds(3)));
            break;
        }
    }
    QCOMPARE(connectionCount() - before, accepted);
}
