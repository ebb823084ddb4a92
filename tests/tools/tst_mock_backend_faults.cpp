/*
 * Checks how the mock backend misbehaves on request and what it serves: scripted faults, stalls,
 * the country answer, files from its folder, and the raw bytes of an answer over TLS. Tests post a
 * script or a file registration to a /__mock control, request the affected path, and compare
 * status, body, client error and elapsed time. Faults are used up by the requests they hit, while
 * a country script keeps applying. rawExchange(), which the echo tests also rely on, is defined
 * here and needs no running event loop of its caller, since it runs a local one.
 */
#include "tst_mock_backend.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSslSocket>
#include <QTest>
#include <QTimer>

namespace {

const QString ArchivePath = QStringLiteral("/XTLS/Xray-core/releases/download/v26.7.28/Xray-windows-64.zip");
// A placeholder for table rows: scriptedFaults() replaces it with the body it fetched before
// scripting the fault.
const QByteArray NormalBody = "<the real answer>";

// Joins the chunks of a complete chunked body. For "5\r\nhello\r\n0\r\n\r\n" the size line ends at
// 1, the data is taken from 3 to 7, and the next size line starts at 1 + 2 + 5 + 2 = 10, where
// size 0 ends the loop. Trailers after the last chunk are ignored.
QByteArray decodeChunked(const QByteArray& body) {
    QByteArray out;
    qsizetype at = 0;
    while (at < body.size()) {
        const qsizetype lineEnd = body.indexOf("\r\n", at);
        // A body cut off inside a size line ends the loop with the chunks read so far.
        if (lineEnd < 0)
            break;
        // Sizes are hexadecimal, so "1f4" means 500 bytes. Text that is not a plain hexadecimal
        // number gives 0 and ends decoding like the last chunk, chunk extensions included.
        const int size = body.mid(at, lineEnd - at).toInt(nullptr, 16);
        if (size == 0)
            break;
        out += body.mid(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
    return out;
}

} // namespace

// Everything runs inside the local event loop: the handshake, then the request, then reading until
// the connection ends or the time limit stops the loop. The captured references stay valid because
// the loop finishes before the function returns.
RawExchange rawExchange(quint16 port, const QString& host, const QString& pin, const QByteArray& request) {
    RawExchange exchange;
    QSslSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    // The certificate errors are accepted only when the certificate's SHA-256 equals the pin,
    // which must be lower-case hex because toHex() writes it so. With any other certificate that
    // raises errors the handshake fails and the request is not sent. ignoreSslErrors() works only
    // while this signal is being handled, so the connection must stay direct.
    QObject::connect(&socket, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), &socket,
                     [&socket, &pin](const QList<QSslError>& errors) {
                         const QByteArray digest =
                             socket.peerCertificate().digest(QCryptographicHash::Sha256).toHex();
                         if (QString::fromLatin1(digest) == pin)
                             socket.ignoreSslErrors(errors);
                     });
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Writing waits for the finished handshake, so the request leaves only after the certificate
    // has been accepted.
    QObject::connect(&socket, &QSslSocket::encrypted, &socket,
                     [&socket, &request] { socket.write(request); });
    QObject::connect(&socket, &QSslSocket::readyRead, &socket,
                     [&socket, &exchange] { exchange.received += socket.readAll(); });
    QObject::connect(&socket, &QSslSocket::disconnected, &loop, [&socket, &exchange, &loop] {
        // Collects bytes that arrived together with the close and were not yet read.
        exchange.received += socket.readAll();
        exchange.closedByServer = true;
        loop.quit();
    });
    // Connects to loopback but uses the host name for SNI and the certificate's name check, so no
    // DNS lookup is needed.
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, host);
    // One limit of 5 seconds covers connecting, the handshake and the whole answer, so a scripted
    // delay must stay well below it.
    limit.start(5000);
    loop.exec();
    socket.abort();
    return exchange;
}

// The count column is how many requests in a row must see the fault; the request after them must
// get the normal answer again. A row with leftover set has scripted more faults than its requests
// use up, and the test deletes the rest.
void TestMockBackend::scriptedFaults_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("minElapsedMs");
    QTest::addColumn<bool>("leftover");
    // The error column is an int, and a value streamed into a row must have exactly the column's
    // type, hence this int and the casts below.
    const int none = QNetworkReply::NoError;
    // Qt has no error code of its own for 429 and reports it as an unknown content error.
    QTest::newRow("429 once") << QByteArray(R"({"status":429,"json":{"detail":"Too many requests"}})") << 1
                              << 429 << QByteArray(R"({"detail":"Too many requests"})")
                              << int(QNetworkReply::UnknownContentError) << 0 << false;
    QTest::newRow("empty 200") << QByteArray(R"({"status":200,"body":""})") << 1 << 200 << QByteArray()
                               << none << 0 << false;
    QTest::newRow("plain HTTP on the TLS port")
        << QByteArray(R"({"status":400,"body":"client sent an http request to an https server"})") << 1 << 400
        << QByteArray("client sent an http request to an https server")
        << int(QNetworkReply::ProtocolInvalidOperationError) << 0 << false;
    // A status without a body gives an empty answer. Two requests use up the count of 2, and the
    // third must succeed.
    QTest::newRow("two 503s") << QByteArray(R"({"status":503,"count":2})") << 2 << 503 << QByteArray()
                              << int(QNetworkReply::ServiceUnavailableError) << 0 << false;
    // The client resends a request whose connection closed without an answer, so more closes are
    // scripted than one request uses; the rest are cleared.
    QTest::newRow("closed without an answer")
        << QByteArray(R"({"action":"close","count":5})") << 1 << 0 << QByteArray()
        << int(QNetworkReply::RemoteHostClosedError) << 0 << true;
    QTest::newRow("slow real answer")
        << QByteArray(R"({"delay_ms":400})") << 1 << 200 << NormalBody << none << 400 << false;
    // The client removes the chunk framing, so the body must equal the one received before;
    // rawRequestOverTls() looks at the framing itself.
    QTest::newRow("chunked real answer")
        << QByteArray(R"({"chunked":true})") << 1 << 200 << NormalBody << none << 0 << false;
    // A count of 0 skips the loop, so only the final GET is checked: a fault meant for POST must
    // leave it alone.
    QTest::newRow("other method untouched")
        << QByteArray(R"({"method":"POST","status":500})") << 0 << 0 << QByteArray() << none << 0 << false;
}

void TestMockBackend::scriptedFaults() {
    QFETCH(QByteArray, fault);
    QFETCH(int, count);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, error);
    QFETCH(int, minElapsedMs);
    QFETCH(bool, leftover);
    const QString path = QStringLiteral("/api/public/info");
    // Fetched before the fault is scripted, as it is the reference for the unchanged answers. The
    // price check below keeps an error page from serving as that reference.
    const QByteArray normal = call("GET", path).body;
    QVERIFY(normal.contains("\"price_rub\":90"));

    Json script = Json::parse(fault.toStdString());
    script["path"] = json::str(path);
    control("POST", QStringLiteral("/__mock/faults"), script);
    for (int i = 0; i < count; ++i) {
        const Answer answer = call("GET", path);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body, body == NormalBody ? normal : body);
        QCOMPARE(int(answer.error), error);
        QVERIFY(answer.elapsedMs >= minElapsedMs);
    }
    // The closes still pending would otherwise hit the final request.
    if (leftover)
        control("DELETE", QStringLiteral("/__mock/faults"));
    const Answer after = call("GET", path);
    QCOMPARE(after.status, 200);
    QCOMPARE(after.body, normal);
}

// The client gives up after 600 ms, which shows as a cancelled operation with status 0. The
// backend must still have logged the request, exactly once, so a timed-out request is not sent
// again. The stall applies to one request: the next gets 401, the normal answer without a token.
void TestMockBackend::stallNeverAnswers() {
    control("POST", QStringLiteral("/__mock/faults"), Json{{"path", "/api/auth/me"}, {"action", "stall"}});
    const Answer stalled =
        call("GET", QStringLiteral("/api/auth/me"), nullptr, {}, std::chrono::milliseconds(600));
    QCOMPARE(stalled.error, QNetworkReply::OperationCanceledError);
    QCOMPARE(stalled.status, 0);
    QVERIFY(stalled.elapsedMs >= 600);
    QCOMPARE(control("GET", QStringLiteral("/__mock/requests?path=/api/auth/me")).size(), 1u);
    QCOMPARE(call("GET", QStringLiteral("/api/auth/me")).status, 401);
}

void TestMockBackend::countryCode_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("minElapsedMs");
    QTest::newRow("default") << QByteArray() << 200 << QByteArray("US") << 0;
    QTest::newRow("lower case with a line break")
        << QByteArray(R"({"body":"ru\n"})") << 200 << QByteArray("ru\n") << 0;
    // A status alone leaves the body empty here, unlike the IP echo, which keeps the caller's
    // address.
    QTest::newRow("rate limited") << QByteArray(R"({"status":429})") << 429 << QByteArray() << 0;
    QTest::newRow("slow") << QByteArray(R"({"body":"IN","delay_ms":300})") << 200 << QByteArray("IN") << 300;
}

// The braces mark folder names known only at run time, which the test fills in. A file missing
// inside the folder is a bad request, 400, while a path that leads out of it is forbidden, 403.
void TestMockBackend::filesOutsideTheFolderAreRefused_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("status");
    QTest::newRow("inside") << QStringLiteral("inside.bin") << 200;
    QTest::newRow("missing inside") << QStringLiteral("missing.bin") << 400;
    QTest::newRow("elsewhere") << QStringLiteral("{outside}/secret.bin") << 403;
    // This leads to the second folder because both temporary folders are made side by side in the
    // system's temporary directory.
    QTest::newRow("up and out") << QStringLiteral("../{outsideName}/secret.bin") << 403;
    // The link itself lies inside the folder, so the backend must judge the file it points to.
    QTest::newRow("link to a file elsewhere") << QStringLiteral("link.bin") << 403;
    // With a folder /tmp/x, the path /tmp/x-alike/secret.bin starts with the same text, so
    // comparing prefixes without a separator would let it through.
    QTest::newRow("a folder whose name starts alike") << QStringLiteral("{alike}/secret.bin") << 403;
}

void TestMockBackend::filesOutsideTheFolderAreRefused() {
    QFETCH(QString, file);
    QFETCH(int, status);
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QString alike = _filesDir.path() + QStringLiteral("-alike");
    QVERIFY(QDir().mkpath(alike));
    // This folder is not a QTemporaryDir, and a failing QVERIFY returns early, so the guard
    // removes it on each way out.
    const auto cleanUp = qScopeGuard([&alike] { QDir(alike).removeRecursively(); });
    // The files outside really exist and can be read, so their refusal cannot come from a missing
    // file.
    for (const QString& folder : {_filesDir.path(), outside.path(), alike}) {
        QFile made(QDir(folder).filePath(folder == _filesDir.path() ? QStringLiteral("inside.bin")
                                                                    : QStringLiteral("secret.bin")));
        QVERIFY(made.open(QIODevice::WriteOnly) && made.write("bytes") > 0);
    }
    const QString link = _filesDir.filePath(QStringLiteral("link.bin"));
    // The served folder outlives a single row, and QFile::link() fails when the name is already
    // taken.
    QFile::remove(link);
    QVERIFY(QFile::link(QDir(outside.path()).filePath(QStringLiteral("secret.bin")), link));
    // The closing brace keeps {outside} from matching inside {outsideName}, so these replacements
    // may run in any order.
    file.replace(QStringLiteral("{outsideName}"), QFileInfo(outside.path()).fileName());
    file.replace(QStringLiteral("{outside}"), outside.path());
    file.replace(QStringLiteral("{alike}"), alike);
    // Joined as plain text so that ".." stays in the path and the backend has to resolve it.
    if (!QDir::isAbsolutePath(file))
        file = _filesDir.path() + QLatin1Char('/') + file;

    const Answer registered = call("POST", QStringLiteral("/__mock/files"),
                                   Json{{"path", "/downloads/any.bin"}, {"file", json::str(file)}});
    QCOMPARE(registered.status, status);
    // A refused registration must leave the path unknown, not merely answer with an error.
    QCOMPARE(call("GET", QStringLiteral("/downloads/any.bin")).status, status == 200 ? 200 : 404);
}

void TestMockBackend::countryCode() {
    QFETCH(QByteArray, script);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, minElapsedMs);
    if (!script.isEmpty())
        control("POST", QStringLiteral("/__mock/country"), Json::parse(script.toStdString()));
    // The second round shows that the script is not used up by the first answer, as a fault would
    // be.
    for (int round = 0; round < 2; ++round) {
        const Answer answer = call("GET", QStringLiteral("/country_code/"));
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.body, body);
        QVERIFY(answer.elapsedMs >= minElapsedMs);
    }
}

void TestMockBackend::servedFiles_data() {
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("complete");
    QTest::newRow("whole archive") << QByteArray("{}") << 200 << true;
    QTest::newRow("chunked") << QByteArray(R"({"chunked":true})") << 200 << true;
    // Only the status changes in this row: the 404 still carries the whole archive, which
    // servedFiles() compares like any complete download.
    QTest::newRow("not found") << QByteArray(R"({"status":404})") << 404 << true;
    // Sends 65,536 of the 1,500,000 bytes and then nothing more, so the download ends only when
    // the client's limit runs out.
    QTest::newRow("stalls after the first bytes")
        << QByteArray(R"({"stall_after_bytes":65536})") << 200 << false;
}

void TestMockBackend::servedFiles() {
    QFETCH(QByteArray, options);
    QFETCH(int, status);
    QFETCH(bool, complete);
    QByteArray archive(1'500'000, '\0');
    // The fixed seed gives the same bytes on each run, and their variety makes lost or reordered
    // pieces change the digest.
    QRandomGenerator generator(7);
    for (char& byte : archive)
        byte = static_cast<char>(generator.bounded(256));
    QFile file(_filesDir.filePath(QStringLiteral("archive.zip")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(archive);
    file.close();

    Json registration = Json::parse(options.toStdString());
    registration["path"] = json::str(ArchivePath);
    registration["file"] = json::str(file.fileName());
    // The reported size must be the full 1,500,000 bytes; the file is closed above so that none of
    // them is still buffered.
    QVERIFY(sameJson(control("POST", QStringLiteral("/__mock/files"), registration)["bytes"],
                     Json(archive.size())));

    // The stalled row gets a short limit of 800 ms because it can only end by running out;
    // complete rows get 10 seconds.
    const Answer answer = call("GET", ArchivePath, nullptr, {{"User-Agent", "VpnLindraWindows/2.0"}},
                               std::chrono::milliseconds(complete ? 10000 : 800));
    QCOMPARE(answer.status, status);
    if (complete) {
        QCOMPARE(QCryptographicHash::hash(answer.body, QCryptographicHash::Sha256),
                 QCryptographicHash::hash(archive, QCryptographicHash::Sha256));
    } else {
        QCOMPARE(answer.error, QNetworkReply::OperationCanceledError);
        QVERIFY(answer.elapsedMs >= 800);
    }
    // A registration covers its exact path, so the neighbouring checksum path stays unknown.
    QCOMPARE(call("GET", ArchivePath + QStringLiteral(".sha256")).status, 404);
}

void TestMockBackend::rawRequestOverTls_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("chunked");
    QTest::newRow("content length") << QByteArray() << 200 << false;
    QTest::newRow("chunked") << QByteArray(R"({"chunked":true})") << 200 << true;
    QTest::newRow("plain HTTP refusal")
        << QByteArray(R"({"status":400,"body":"client sent an http request to an https server"})") << 400
        << false;
}

// Sends a sign-in byte by byte as written here and checks the answer as it comes off the wire.
// Without a fault, or with a merely chunked one, the backend processes the sign-in and returns a
// token; a scripted status and body replace that answer.
void TestMockBackend::rawRequestOverTls() {
    QFETCH(QByteArray, fault);
    QFETCH(int, status);
    QFETCH(bool, chunked);
    if (!fault.isEmpty()) {
        Json script = Json::parse(fault.toStdString());
        script["path"] = "/api/auth/login";
        control("POST", QStringLiteral("/__mock/faults"), script);
    }
    const QByteArray body = R"({"email":"paid@example.com","device_id":"win-DESK-1-raw"})";
    // The length is computed from the body's bytes, so the two stay in step when the body is
    // edited; a larger value would leave the server waiting for more.
    const QByteArray request = "POST /api/auth/login HTTP/1.1\r\nHost: " + _backend->host().toLatin1() +
                               "\r\nConnection: close\r\nAccept: application/json\r\n"
                               "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const quint16 port = static_cast<quint16>(QUrl(_backend->baseUrl()).port());
    const RawExchange exchange = rawExchange(port, _backend->host(), _backend->certSha256(), request);
    QVERIFY(exchange.closedByServer);
    const qsizetype headEnd = exchange.received.indexOf("\r\n\r\n");
    QVERIFY(headEnd > 0);
    const QByteArray head = exchange.received.left(headEnd);
    QVERIFY2(head.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), head.constData());
    QCOMPARE(head.contains("Transfer-Encoding: chunked"), chunked);
    const QByteArray rest = exchange.received.mid(headEnd + 4);
    // The raw bytes still hold the chunk sizes, which must be removed before the payload can be
    // parsed.
    const QByteArray payload = chunked ? decodeChunked(rest) : rest;
    // Wrapped in an Answer only because jsonOf() takes one; a text token shows that the real
    // sign-in ran.
    if (status == 200)
        QVERIFY2(jsonOf(Answer{200, payload, {}, 0})["token"].is_string(), payload.constData());
    else
        QCOMPARE(payload, QByteArray("client sent an http request to an https server"));
}
