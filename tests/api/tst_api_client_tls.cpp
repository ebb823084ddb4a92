// The API client against a real TLS server on 127.0.0.1:9443 with a pinned self-signed certificate:
// the request loop with its retries, limits and IP fallback, and every backend operation on the wire.
// The client's base list names the server by its address, so no name is ever resolved.

#include "api/api_client.h"
#include "common/errors.h"
#include "common/settings.h"
#include "support/memory_key_value_store.h"
#include "support/test_support.h"
#include "support/tls_test_server.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;

namespace {

using testing::failureOf;

const QString kApiHost = QStringLiteral("127.0.0.1.lindra.test");
const QString kBase = QStringLiteral("https://127.0.0.1:9443");
// init() stores this id before every test, so the expected request bodies and X-Device-Id headers
// can spell it out literally.
const QString kDeviceId = QStringLiteral("win-pc-0123456789");
const QString kLink = QStringLiteral("vless://11111111-2222-4333-8444-555555555555@127.0.0.1:443?type=tcp#a");
const QString kFreshLink =
    QStringLiteral("vless://66666666-2222-4333-8444-555555555555@127.0.0.1:443?type=tcp#b");
// Together with status 400 this text makes the client treat the answer as a protocol mismatch. A
// 400 with a JSON body is an ordinary refusal instead, as the "400 without detail" row shows.
const QByteArray kMismatch = "<html>400 Bad Request: Client sent an HTTP Request to an HTTPS server.</html>";

// What the server does with one request, in the order the requests arrive.
struct Reply {
    int status = 200;
    QByteArray body;
    // Counted from the arrival of the request. The reply is taken from the queue at once, so a
    // late answer still uses up its place.
    int delayMs = 0;
    // Close the connection without answering.
    bool hangUp = false;
};
using Replies = QList<Reply>;

} // namespace

// The macro specialises a Qt template and must stand at global scope, hence the unnamed namespace
// closed above and reopened below. Without it Reply could not be a test data column, nor could
// QList<Reply>.
Q_DECLARE_METATYPE(Reply)

namespace {

Reply answer(int status, const QByteArray& body = {}, int delayMs = 0) {
    return Reply{status, body, delayMs, false};
}
Reply hangUp() {
    // The status is a placeholder: the responder looks at hangUp first and disconnects without
    // writing it.
    return Reply{0, {}, 0, true};
}

bool isRaw(const QByteArray& request) {
    // Both line ends are part of the pattern, so the whole header value must match. A normal
    // request goes to the base's address and port, and its Host value differs from this name.
    return request.contains("\r\nHost: " + kApiHost.toLatin1() + "\r\n");
}
QByteArray requestLine(const QByteArray& request) {
    return request.left(request.indexOf("\r\n"));
}
QByteArray bodyOf(const QByteArray& request) {
    // The 4 skips the blank line that ends the head. The request must hold a complete head for
    // this to be meaningful.
    return request.mid(request.indexOf("\r\n\r\n") + 4);
}
// The lines of the named headers, in the order they appear in the request head.
QList<QByteArray> headerLines(const QByteArray& request, const QList<QByteArray>& names) {
    // The result follows the order of the request, not of `names`, and a header sent twice gives
    // two entries. Comparing the whole list therefore checks order, duplicates and absence in one
    // step.
    QList<QByteArray> found;
    // Splitting at '\n' leaves a '\r' at the end of the lines, which trimmed() takes off.
    for (const QByteArray& line : request.left(request.indexOf("\r\n\r\n")).split('\n')) {
        const QByteArray trimmed = line.trimmed();
        for (const QByteArray& name : names) {
            // The colon keeps one name from matching a longer one: "accept:" does not match
            // "Accept-Encoding: gzip". Case is ignored only for finding the line; the returned
            // text keeps the case it was sent in.
            if (trimmed.toLower().startsWith(name.toLower() + ":"))
                found << trimmed;
        }
    }
    return found;
}

// The request function handed to _send(), which calls it with the base to try and the time the
// attempt may take. `base` is taken by value because a coroutine may outlive its caller's string,
// and its own copy lives in the coroutine frame.
QCoro::Task<HttpResponse> getProbe(QString base, std::chrono::milliseconds abortAfter) {
    co_return co_await PinnedHttp::client().request("GET", QUrl(base + QStringLiteral("/probe")), {},
                                                    std::nullopt, abortAfter);
}

// The path and method differ from those of getProbe(), so the server's log shows which route a
// request took. The arguments have the shape of a sign-in but an empty JSON object as body.
SendOptions loginLikeFallback(std::chrono::milliseconds limit) {
    SendOptions options;
    options.fallbackMethod = QStringLiteral("POST");
    options.fallbackPath = QStringLiteral("/api/auth/login");
    options.fallbackHeaders = {
        {QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8")}};
    options.fallbackBody = QByteArray("{}");
    options.timeout = limit;
    return options;
}

// Results are compared as text, so an expected value must match in key order and spacing too, not
// only in content.
QString compact(const Json& object) {
    return QString::fromUtf8(json::dumpCompact(object));
}

} // namespace

// QtTest runs initTestCase() once, then the slots in the order of their declaration, with init()
// and cleanup() around each data row. Each row gets fresh stores and starts its own server if it
// needs one. All servers share one fixed port, so the old one has to be gone before the next
// listens. The certificate, settings and timings stay the same for the whole run.
class ApiClientTlsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(QSslSocket::supportsSsl());
        QVERIFY(_dir.isValid());
        QProcess openssl;
        // The key is written without a passphrase (-nodes), so the server can load it unattended.
        // The certificate names the API host, not the address the client connects to. The openssl
        // program must be on the search path.
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                  "/CN=" + kApiHost, "-addext", "subjectAltName=DNS:" + kApiHost, "-keyout",
                                  keyPath(), "-out", certificatePath()});
        // waitForFinished() also returns false when the program could not be started, so a missing
        // openssl stops the run here and not later with an unclear TLS error.
        QVERIFY(openssl.waitForFinished(60'000) && openssl.exitCode() == 0);
        const auto certificate = QSslCertificate::fromPath(certificatePath());
        QCOMPARE(certificate.size(), 1);
        // The pin is the SHA-256 of the whole DER certificate in lower-case hex, 64 digits. A new
        // key pair is made in each run, so it can only be computed here, after the files exist.
        const QString pin =
            QString::fromLatin1(certificate.first().digest(QCryptographicHash::Sha256).toHex());
        QVERIFY(testing::useSettingsOverride(_dir.path(), {
                                                              {"VpnServerIp", "127.0.0.1"},
                                                              {"ExpectedExitIp", "192.0.2.55"},
                                                              {"WildcardDnsSuffix", "lindra.test"},
                                                              {"ApiCertSha256", pin},
                                                          }));
        // Confirms that the override is in force and that the host is composed as the certificate
        // and isRaw() expect.
        QCOMPARE(appSettings().ApiHost(), kApiHost);
        // The limits are well above what a local answer takes, and above the upper time bound in
        // send() (at most 200 + 2000 ms). A row that runs into a limit by mistake therefore fails
        // there.
        _timings.attemptLimit = 3s;
        _timings.loginLimit = 3s;
        _timings.logoutLimit = 3s;
        _timings.publicLimit = 3s;
        _timings.vlessLimit = 3s;
        _timings.paymentCreateLimit = 3s;
        _timings.paymentStatusLimit = 3s;
        // The data rows write this pause as a literal 200 and the next one as 150. Change them
        // together.
        _timings.retryPause = 200ms;
        _timings.vlessRetryPause = 150ms;
    }

    void init() {
        _preferences = std::make_unique<MemoryKeyValueStore>();
        _secure = std::make_unique<MemoryKeyValueStore>();
        // With an id already stored, requests carry kDeviceId. logout() later checks that exactly
        // these two keys survive.
        _preferences->values = {{"device_id", kDeviceId}, {"device_id_v", "2"}};
    }

    void cleanup() {
        // Destroying the server frees port 9443 for the next row. Tests that want a refused
        // connection depend on this as well.
        _server.reset();
        // Abandoned attempts may still use the stores: keep them until the end of the run.
        _retired.push_back(std::move(_preferences));
        _retired.push_back(std::move(_secure));
    }

    // Runs first: the remembered base is process-wide and still empty here.
    void acceptedResponseRemembersItsBase() {
        QVERIFY(ApiClient::rememberedBase().isEmpty());
        // A 404 with a body counts as an accepted answer, so it is enough to make the client
        // remember the base.
        QVERIFY(startServer({answer(404, "{}"), answer(404, "{}")}));
        // Nothing listens on the first base: both its attempts fail before the second base answers.
        const ApiClient client(*_preferences, *_secure, _timings,
                               {QStringLiteral("https://127.0.0.1:9"), kBase});
        QElapsedTimer elapsed;
        elapsed.start();
        // The first base is refused, the client waits 200 ms and is refused again, then turns to
        // the second base. The elapsed time must thus contain at least one pause.
        QCOMPARE(testing::runToEnd(api_client::_send(client, getProbe)).status(), 404);
        QVERIFY2(elapsed.elapsed() >= _timings.retryPause.count(),
                 qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(ApiClient::rememberedBase(), kBase);
        // The second call starts with the remembered base although it is second in the list. Had
        // the dead base been tried first, its pause alone would have taken 200 ms.
        elapsed.restart();
        QCOMPARE(testing::runToEnd(api_client::_send(client, getProbe)).status(), 404);
        QVERIFY2(elapsed.elapsed() < _timings.retryPause.count(),
                 qPrintable(QString::number(elapsed.elapsed())));
        // One request for each call: the failed attempts on the other base did not reach this
        // server.
        QCOMPARE(_server->requests().size(), 2);
    }

    // A row is either a success, with `status` set and `failure` empty, or a failure, where the 0
    // in `status` is not looked at. Normal and raw requests are counted apart, and minElapsedMs is
    // 200 exactly where one retry pause is expected.
    void send_data() {
        QTest::addColumn<Replies>("replies");
        QTest::addColumn<bool>("withFallback");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("normalRequests");
        QTest::addColumn<int>("rawRequests");
        QTest::addColumn<int>("minElapsedMs");

        // Rate limiting is final: neither a second attempt nor the fallback may add to the load,
        // even though fallback arguments are given.
        QTest::newRow("429 ends at once, without fallback")
            << Replies{answer(429, "{}")} << true << 0
            << "Exception: Слишком много попыток. Подождите минуту и попробуйте снова." << 1 << 0 << 0;
        QTest::newRow("503 twice after a pause") << Replies{answer(503, "{}"), answer(503, "{}")} << false
                                                 << 0 << "Exception: HTTP 503" << 2 << 0 << 200;
        // A client error with a body is an answer for the caller to interpret, so it comes back as
        // a response and not as an exception. The 401 row below follows the same rule.
        QTest::newRow("404 returned on the first attempt")
            << Replies{answer(404, "{\"detail\":\"Not found\"}")} << true << 404 << QString() << 1 << 0 << 0;
        QTest::newRow("401 returned on the first attempt")
            << Replies{answer(401, "{}")} << true << 401 << QString() << 1 << 0 << 0;
        // An empty body makes a 200 count as failed. The rule does not extend to 204, which a
        // later row accepts without a body.
        QTest::newRow("empty 200 retried")
            << Replies{answer(200), answer(200, "{}")} << false << 200 << QString() << 2 << 0 << 200;
        QTest::newRow("empty 200 twice") << Replies{answer(200), answer(200)} << false << 0
                                         << "Exception: Пустой ответ сервера" << 2 << 0 << 200;
        // With no fallback to go to, a mismatch is a failure like others: pause, second attempt,
        // then the error.
        QTest::newRow("mismatch without fallback arguments")
            << Replies{answer(400, kMismatch), answer(400, kMismatch)} << false << 0
            << "Exception: TLS/HTTP mismatch on API port" << 2 << 0 << 200;
        // The raw request follows with no pause and no second normal attempt. Its 418 is handed
        // back as it came.
        QTest::newRow("mismatch goes to the fallback at once")
            << Replies{answer(400, kMismatch), answer(418, "{}")} << true << 418 << QString() << 1 << 1 << 0;
        // Traced: normal request gets the mismatch, raw request is hung up on, 200 ms pause,
        // normal request gets 204. That makes two normal requests and one raw one; the failed
        // fallback does not end the loop.
        QTest::newRow("mismatch, failed fallback, then the second attempt")
            << Replies{answer(400, kMismatch), hangUp(), answer(204)} << true << 204 << QString() << 2 << 1
            << 200;
        // Once both normal attempts have failed, the fallback gets one try. Its 503 is returned as
        // a response, although the same status from a normal attempt would be retried.
        QTest::newRow("final fallback answers as it is")
            << Replies{answer(502, "{}"), answer(502, "{}"), answer(503, "{}")} << true << 503 << QString()
            << 2 << 1 << 200;
        // The caller sees the truncated response of the fallback, not the "HTTP 502" of the
        // attempts before it.
        QTest::newRow("final fallback fails: its failure is the last error")
            << Replies{answer(502, "{}"), answer(502, "{}"), hangUp()} << true << 0
            << "HttpException: Truncated HTTPS response from API" << 2 << 1 << 200;
    }
    void send() {
        QFETCH(Replies, replies);
        QFETCH(bool, withFallback);
        QFETCH(int, status);
        QFETCH(QString, failure);
        QVERIFY(startServer(replies));
        const ApiClient client = newClient();
        const SendOptions options = withFallback ? loginLikeFallback(_timings.attemptLimit) : SendOptions{};

        QElapsedTimer elapsed;
        elapsed.start();
        // A QCoro task starts running when it is created, so the timer has to be started before
        // this line.
        auto sent = api_client::_send(client, getProbe, options);
        // The task is moved into one helper or the other: runToEnd() for its value, failureOf()
        // for the text of its exception.
        if (failure.isEmpty()) {
            const HttpResponse response = testing::runToEnd(std::move(sent));
            QCOMPARE(response.status(), status);
        } else {
            QCOMPARE(failureOf(std::move(sent)), std::optional(failure));
        }
        // Read once, so both bounds and the failure message use the same number. The upper bound
        // catches an extra wait that the request counts would not show.
        const auto elapsedMs = elapsed.elapsed();
        QFETCH(int, minElapsedMs);
        QVERIFY2(elapsedMs >= minElapsedMs && elapsedMs < minElapsedMs + 2000,
                 qPrintable(QString::number(elapsedMs)));
        // QTEST compares with the data column of the given name and needs the same type, hence the
        // cast from the iterator difference to int.
        QTEST(int(std::count_if(_server->requests().begin(), _server->requests().end(),
                                [](const QByteArray& request) { return !isRaw(request); })),
              "normalRequests");
        QTEST(int(std::count_if(_server->requests().begin(), _server->requests().end(), isRaw)),
              "rawRequests");
        // The counts say how many requests of each kind came; this loop ties each kind to its own
        // method and path, so a fallback cannot pass as a normal attempt.
        for (const QByteArray& request : _server->requests()) {
            if (isRaw(request))
                QCOMPARE(requestLine(request), QByteArray("POST /api/auth/login HTTP/1.1"));
            else
                QCOMPARE(requestLine(request), QByteArray("GET /probe HTTP/1.1"));
        }
    }

    void attemptPastItsLimit() {
        ApiClient::Timings timings = _timings;
        timings.attemptLimit = 400ms;
        // The first call uses up two replies: the attempt is given up at 400 ms, 200 ms of pause
        // follow, and the second reply arrives at about 600 ms. The other two replies are both
        // late and let the second call fail.
        QVERIFY(startServer({answer(200, "{\"n\":1}", 1200), answer(200, "{\"n\":2}"),
                             answer(200, "{\"n\":3}", 1200), answer(200, "{\"n\":4}", 1200)}));
        const ApiClient client(*_preferences, *_secure, timings, {kBase});

        QElapsedTimer elapsed;
        elapsed.start();
        const HttpResponse second = testing::runToEnd(api_client::_send(client, getProbe));
        QCOMPARE(second.body(), QByteArray("{\"n\":2}"));
        // Finishing before 1200 ms proves that the client did not wait for the first, delayed
        // answer.
        QVERIFY2(elapsed.elapsed() < 1200, qPrintable(QString::number(elapsed.elapsed())));

        const auto failure = failureOf(api_client::_send(client, getProbe));
        // Only the beginning is compared, as the message may go on after the duration. The 400 ms
        // limit is printed as 0:00:00.400000.
        QVERIFY2(failure && failure->startsWith("TimeoutException after 0:00:00.400000"),
                 qPrintable(failure.value_or("no failure")));
        QCOMPARE(_server->requests().size(), 4);
    }

    void nothingListening() {
        const ApiClient client = newClient();
        // No server is started here and cleanup() has removed the previous one, so the port
        // refuses. _send() passes the low-level wording through, while login() below turns the
        // same cause into a message for the user.
        QCOMPARE(failureOf(api_client::_send(client, getProbe)),
                 std::optional(QStringLiteral("ClientException with SocketException: Connection refused")));
        // Sign-in also tries the raw fallback, refused as well; the user reads the plain wording.
        QCOMPARE(failureOf(client.login(QStringLiteral("me@x.io"))),
                 std::optional(QStringLiteral("Exception: Нет связи с сервером. Проверьте интернет.")));
    }

    // The bodies are compared byte for byte, so the key order in these literals counts.
    // `previousKept` says whether device_id_prev is still stored after the call.
    void loginBody_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("previousKept");
        const QByteArray signedIn = "{\"token\":\"t-1\",\"status\":\"active\"}";
        QTest::newRow("trimmed, lower-cased, previous sent, cleared after a token")
            << " Me@Example.COM "
            << "win-old-id-12345" << signedIn
            << QByteArray("{\"email\":\"me@example.com\",\"device_id\":\"win-pc-0123456789\","
                          "\"previous_device_id\":\"win-old-id-12345\"}")
            << false;
        // The id is left out of the request, yet the stored value is still removed once a token
        // has arrived. The row for an empty value expects the same.
        QTest::newRow("previous equal to the current one is not sent")
            << "a@b.c" << kDeviceId << signedIn
            << QByteArray("{\"email\":\"a@b.c\",\"device_id\":\"win-pc-0123456789\"}") << false;
        QTest::newRow("empty previous is not sent")
            << "a@b.c"
            << "" << signedIn << QByteArray("{\"email\":\"a@b.c\",\"device_id\":\"win-pc-0123456789\"}")
            << false;
        // A null token means the sign-in is not complete. The previous id stays stored, so it is
        // still there for a later login.
        QTest::newRow("needs payment: previous kept")
            << "a@b.c"
            << "win-old-id-12345" << QByteArray("{\"status\":\"needs_payment\",\"token\":null}")
            << QByteArray("{\"email\":\"a@b.c\",\"device_id\":\"win-pc-0123456789\",\"previous_device_id\":"
                          "\"win-old-id-12345\"}")
            << true;
    }
    void loginBody() {
        QFETCH(QString, email);
        QFETCH(QString, previous);
        QFETCH(QByteArray, reply);
        QVERIFY(startServer({answer(200, reply)}));
        // Inserted for every row, even when empty, so an absent key afterwards means that login()
        // removed it.
        _preferences->values.insert("device_id_prev", previous);
        const Json result = testing::runToEnd(newClient().login(email));

        QCOMPARE(compact(result), QString::fromUtf8(reply));
        // One request shows that the answer was accepted at the first attempt; a further one would
        // have got the 599 reply.
        QCOMPARE(_server->requests().size(), 1);
        const QByteArray& request = _server->requests().first();
        QCOMPARE(requestLine(request), QByteArray("POST /api/auth/login HTTP/1.1"));
        QCOMPARE(
            headerLines(request, {"Content-Type", "Accept"}),
            (QList<QByteArray>{"Content-Type: application/json; charset=utf-8", "Accept: application/json"}));
        QTEST(bodyOf(request), "body");
        QTEST(_preferences->values.contains("device_id_prev"), "previousKept");
    }

    // Covers the whole sign-in over the raw route: same body as the normal request, and the same
    // handling of the token that comes back.
    void loginMismatchGoesToTheFallbackAtOnce() {
        QVERIFY(startServer({answer(400, kMismatch), answer(200, "{\"token\":\"t-ip\"}")}));
        _preferences->values.insert("device_id_prev", "win-old-id-12345");
        const Json result = testing::runToEnd(newClient().login(QStringLiteral("a@b.c")));
        QCOMPARE(compact(result), QStringLiteral("{\"token\":\"t-ip\"}"));
        // A token received through the fallback clears the previous id just as one from a normal
        // answer does.
        QVERIFY(!_preferences->values.contains("device_id_prev"));
        QCOMPARE(_server->requests().size(), 2);
        const QByteArray body = "{\"email\":\"a@b.c\",\"device_id\":\"win-pc-0123456789\","
                                "\"previous_device_id\":\"win-old-id-12345\"}";
        QCOMPARE(bodyOf(_server->requests().first()), body);
        // The raw request is compared as a whole, so the order and spelling of its headers are
        // fixed, as is a Host without a port. Content-Length counts the bytes of the body.
        QCOMPARE(_server->requests().last(), "POST /api/auth/login HTTP/1.1\r\n"
                                             "Host: 127.0.0.1.lindra.test\r\n"
                                             "Connection: close\r\n"
                                             "Accept: application/json\r\n"
                                             "Content-Type: application/json; charset=utf-8\r\n"
                                             "Content-Length: " +
                                                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // The fallback's handshake names the API host although it connects to the address.
        QCOMPARE(_server->serverNames().last(), QStringLiteral("127.0.0.1.lindra.test"));
    }

    void loginFailures_data() {
        QTest::addColumn<Replies>("replies");
        QTest::addColumn<QString>("failure");
        // Where `detail` is a list, the message comes from the `msg` of its entry and the rest of
        // the entry is dropped. Where it is a string, as in the next row, the string itself is
        // shown.
        QTest::newRow("422 with detail msg")
            << Replies{answer(
                   422,
                   "{\"detail\":[{\"loc\":[\"body\",\"email\"],\"msg\":\"value is not a valid email\"}]}")}
            << "Exception: value is not a valid email";
        QTest::newRow("403 with detail text")
            << Replies{answer(403, "{\"detail\":\"device_in_use\"}")} << "Exception: device_in_use";
        // A null `detail` gives nothing to show, so the message falls back to the general sign-in
        // wording.
        QTest::newRow("400 without detail")
            << Replies{answer(400, "{\"detail\":null}")} << "Exception: Ошибка входа";
        // Unlike an empty 200, an empty refusal is not asked for again: the single reply is
        // enough, and its status 422 appears in the message.
        QTest::newRow("refusal without a body")
            << Replies{answer(422)}
            << "Exception: Пустой ответ сервера (HTTP 422). Проверьте интернет и обновите приложение.";
        QTest::newRow("rate limited")
            << Replies{answer(429, "{}")}
            << "Exception: Слишком много попыток. Подождите минуту и попробуйте снова.";
        // Both normal attempts get an empty body, then the fallback's answer is due only after
        // 5000 ms. The 1500 ms sign-in limit runs out first, so the user reads about a silent
        // server and not about an empty answer.
        QTest::newRow("empty answers, stalled fallback")
            << Replies{answer(200), answer(200), answer(200, "{}", 5000)}
            << "Exception: Сервер не отвечает. Проверьте интернет и попробуйте снова.";
    }
    void loginFailures() {
        QFETCH(Replies, replies);
        QVERIFY(startServer(replies));
        ApiClient::Timings timings = _timings;
        // Shorter than the common 3 s so that the stalled row ends sooner, but long enough for two
        // attempts with a 200 ms pause between them.
        timings.loginLimit = 1500ms;
        const ApiClient client(*_preferences, *_secure, timings, {kBase});
        QTEST(failureOf(client.login(QStringLiteral("a@b.c"))).value_or("no failure"), "failure");
    }

    void logout_data() {
        QTest::addColumn<bool>("emailStored");
        QTest::newRow("signed in") << true;
        QTest::newRow("no e-mail stored") << false;
    }
    // The local data must be gone whatever the server says, so the server only answers with errors
    // here.
    void logout() {
        QFETCH(bool, emailStored);
        QVERIFY(startServer({answer(500, "{}"), answer(500, "{}")}));
        _secure->values = {{"vpn_lindra/auth_token", "tok"}, {"vpn_lindra/cached_vless_link", kLink}};
        _preferences->values.insert("cached_vless_link_email", "me@x.io");
        if (emailStored)
            _preferences->values.insert("auth_email", "me@x.io");
        // runToEnd() hands on an exception, so reaching the next line means that the failed
        // request did not make logout() fail.
        testing::runToEnd(newClient().logout());

        QVERIFY(_secure->values.isEmpty());
        // Only the device id and its companion key are left. The e-mail, the cache and the cache's
        // owner are gone.
        QCOMPARE(_preferences->values.keys(), (QStringList{"device_id", "device_id_v"}));
        // With an e-mail the request is tried twice because a 500 is retried. Without one there is
        // nobody to sign out on the backend and nothing is sent.
        QCOMPARE(_server->requests().size(), emailStored ? 2 : 0);
        if (emailStored) {
            const QByteArray& request = _server->requests().first();
            QCOMPARE(requestLine(request), QByteArray("POST /api/auth/logout HTTP/1.1"));
            // The header still carries the token although the store is empty afterwards, so the
            // token has to be read before the stores are cleared.
            QCOMPARE(headerLines(request, {"Content-Type", "Authorization"}),
                     (QList<QByteArray>{"Content-Type: application/json; charset=utf-8",
                                        "Authorization: Bearer tok"}));
            QCOMPARE(bodyOf(request),
                     QByteArray("{\"email\":\"me@x.io\",\"device_id\":\"win-pc-0123456789\"}"));
        }
    }

    // An empty `cacheOwner` means no cached link at all. `result` holds either the expected link
    // or the failure text, and `requests` counts what reached the server.
    void vlessLink_data() {
        QTest::addColumn<bool>("preferCache");
        QTest::addColumn<QString>("cacheOwner");
        QTest::addColumn<bool>("serverUp");
        QTest::addColumn<Replies>("replies");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("minElapsedMs");
        const QString noConnection = QStringLiteral("Exception: Нет связи с сервером. Проверьте интернет.");
        const QByteArray expired = "{\"detail\":\"Subscription expired\"}";
        const QByteArray fresh = "{\"vless_link\":\"" + kFreshLink.toUtf8() + "\"}";

        QTest::newRow("preferCache gives the cache unasked")
            << true << "me@x.io" << true << Replies{} << kLink << 0 << 0;
        QTest::newRow("the backend's link wins and is cached")
            << false << "me@x.io" << true << Replies{answer(200, fresh)} << kFreshLink << 1 << 0;
        // Each of the three tries contains a 200 ms pause between its two attempts and is matched
        // by one 150 ms pause of the link loop: 3 * 150 + 3 * 200 = 1050 ms at least.
        QTest::newRow("unreachable: the cache after three tries")
            << false << "me@x.io" << false << Replies{} << kLink << 0 << 3 * 150 + 3 * 200;
        QTest::newRow("unreachable without cache")
            << false << "" << false << Replies{} << noConnection << 0 << 3 * 150 + 3 * 200;
        // A refusal is final for the link loop, yet the user's own cached link is still preferred
        // to the error.
        QTest::newRow("403 not retried, the cache given")
            << false << "me@x.io" << true << Replies{answer(403, expired)} << kLink << 1 << 0;
        QTest::newRow("403 without cache") << false << "" << true << Replies{answer(403, expired)}
                                           << "Exception: Subscription expired" << 1 << 0;
        QTest::newRow("403 without detail")
            << false << "" << true << Replies{answer(403, "{}")} << "Exception: VPN access denied" << 1 << 0;
        // The two requests are the two attempts inside one _send() call. The link loop adds no
        // round, so one 200 ms pause is all that is expected.
        QTest::newRow("server errors are not retried by the link loop")
            << false << "" << true << Replies{answer(503, "{}"), answer(503, "{}")} << "Exception: HTTP 503"
            << 2 << 200;
        QTest::newRow("another e-mail's cache is never given")
            << true << "other@x.io" << true << Replies{answer(403, expired)}
            << "Exception: Subscription expired" << 1 << 0;
        // Any text in `vless_link` decides the result. A wrong scheme is an error and does not
        // lead on to `link`; only the null of the next row does.
        QTest::newRow("a bad vless_link beats a good link")
            << false << "" << true
            << Replies{answer(200, "{\"vless_link\":\"https://x\",\"link\":\"" + kFreshLink.toUtf8() + "\"}")}
            << "Exception: Invalid VPN config" << 1 << 0;
        QTest::newRow("link used when vless_link is null")
            << false << "" << true
            << Replies{answer(200, "{\"vless_link\":null,\"link\":\"" + kFreshLink.toUtf8() + "\"}")}
            << kFreshLink << 1 << 0;
        QTest::newRow("vless_link of another type")
            << false << "" << true << Replies{answer(200, "{\"vless_link\":5}")}
            << "Exception: Wrong type of \"vless_link\" in the VPN config" << 1 << 0;
    }
    void vlessLink() {
        QFETCH(bool, preferCache);
        QFETCH(QString, cacheOwner);
        QFETCH(bool, serverUp);
        QFETCH(Replies, replies);
        QFETCH(QString, result);
        // When the server is down _server stays null and the port refuses the connection.
        if (serverUp)
            QVERIFY(startServer(replies));
        _secure->values.insert("vpn_lindra/auth_token", "tok");
        _preferences->values.insert("auth_email", "me@x.io");
        // The link and its owner live in different stores and only count as a pair, so both are
        // written or neither.
        if (!cacheOwner.isEmpty()) {
            _secure->values.insert("vpn_lindra/cached_vless_link", kLink);
            _preferences->values.insert("cached_vless_link_email", cacheOwner);
        }

        QElapsedTimer elapsed;
        elapsed.start();
        auto fetched = newClient().fetchVlessLink(preferCache);
        // The scheme tells an expected link from an expected failure text, which saves a separate
        // column.
        if (result.startsWith("vless://"))
            QCOMPARE(testing::runToEnd(std::move(fetched)), result);
        else
            QCOMPARE(failureOf(std::move(fetched)), std::optional(result));
        QFETCH(int, minElapsedMs);
        QVERIFY2(elapsed.elapsed() >= minElapsedMs, qPrintable(QString::number(elapsed.elapsed())));
        QFETCH(int, requests);
        // The check of `serverUp` keeps the null _server from being dereferenced in the
        // unreachable rows.
        QCOMPARE(serverUp ? int(_server->requests().size()) : 0, requests);
        if (requests > 0)
            QCOMPARE(
                headerLines(_server->requests().first(), {"Authorization", "Content-Type", "X-Device-Id"}),
                (QList<QByteArray>{"Authorization: Bearer tok", "Content-Type: application/json",
                                   "X-Device-Id: " + kDeviceId.toUtf8()}));
        // The new link must replace the old one, and the owner must be stored with it, or a later
        // call could not tell whose cache it is.
        if (result == kFreshLink) {
            QCOMPARE(_secure->values.value("vpn_lindra/cached_vless_link"), kFreshLink);
            QCOMPARE(_preferences->values.value("cached_vless_link_email"), QStringLiteral("me@x.io"));
        }
    }

    void paymentStatus_data() {
        QTest::addColumn<QString>("contractId");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("target");
        // A null QString becomes std::nullopt in the test, while "" in the next row is passed as
        // an empty token. Both must leave out the query altogether.
        QTest::newRow("no token") << "c-1" << QString() << QByteArray("/api/payments/status/c-1");
        QTest::newRow("empty token") << "c-1"
                                     << "" << QByteArray("/api/payments/status/c-1");
        // A bare plus could be read back as a space, so it is sent as %2B, and the space itself as
        // %20. The é becomes its two UTF-8 bytes, %C3%A9, while ~*'()! go unchanged.
        QTest::newRow("plus and slash encoded")
            << "c-1"
            << "a+b/c=d é~*'()!"
            << QByteArray("/api/payments/status/c-1?status_token=a%2Bb%2Fc%3Dd%20%C3%A9~*'()!");
        // The slash, question mark and equals sign of the id are encoded, so the text stays one
        // path segment and cannot start a query of its own. The dots need no encoding once the
        // slash is gone.
        QTest::newRow("contract id cannot leave its path segment")
            << "../x?y=1"
            << "t" << QByteArray("/api/payments/status/..%2Fx%3Fy%3D1?status_token=t");
    }
    void paymentStatus() {
        QFETCH(QString, contractId);
        QFETCH(QString, token);
        QFETCH(QByteArray, target);
        QVERIFY(startServer({answer(200, "{\"can_login\":true}")}));
        const Json status = testing::runToEnd(
            newClient().paymentStatus(contractId, token.isNull() ? std::nullopt : std::optional(token)));
        QCOMPARE(compact(status), QStringLiteral("{\"can_login\":true}"));
        QCOMPARE(_server->requests().size(), 1);
        QCOMPARE(requestLine(_server->requests().first()), "GET " + target + " HTTP/1.1");
        QVERIFY(headerLines(_server->requests().first(), {"Authorization", "Content-Type"}).isEmpty());
    }

    void createPayment_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        // Shared by the rows that succeed; the test expects createPayment() to return this object
        // unchanged.
        const Reply created =
            answer(200, "{\"payment_url\":\"https://pay.example/x\",\"contract_id\":\"c-1\"}");
        QTest::newRow("no code") << QString() << created << QByteArray("{\"email\":\"me@x.io\"}")
                                 << QString();
        // The code is trimmed first and counts as absent when nothing is left, so the key is
        // missing from the body and not sent empty.
        QTest::newRow("blank code") << "   " << created << QByteArray("{\"email\":\"me@x.io\"}") << QString();
        QTest::newRow("code trimmed")
            << " FRIEND1 " << created << QByteArray("{\"email\":\"me@x.io\",\"referral_code\":\"FRIEND1\"}")
            << QString();
        QTest::newRow("refused without detail")
            << QString() << answer(400, "{}") << QByteArray("{\"email\":\"me@x.io\"}")
            << "Exception: Payment create failed";
    }
    void createPayment() {
        QFETCH(QString, code);
        QFETCH(Reply, reply);
        QFETCH(QString, failure);
        QVERIFY(startServer({reply}));
        // The e-mail is given with a leading space and capitals; the expected bodies show it
        // trimmed and in lower case, as login() does it too.
        auto created = newClient().createPayment(QStringLiteral(" Me@X.io"),
                                                 code.isNull() ? std::nullopt : std::optional(code));
        if (failure.isEmpty())
            QCOMPARE(compact(testing::runToEnd(std::move(created))), QString::fromUtf8(reply.body));
        else
            QCOMPARE(failureOf(std::move(created)), std::optional(failure));
        QCOMPARE(_server->requests().size(), 1);
        const QByteArray& request = _server->requests().first();
        QCOMPARE(requestLine(request), QByteArray("POST /api/payments/create HTTP/1.1"));
        QCOMPARE(headerLines(request, {"Content-Type"}),
                 QList<QByteArray>{"Content-Type: application/json; charset=utf-8"});
        QTEST(bodyOf(request), "body");
    }

    // `operation` picks the method to call, and a name that is not one of the methods is passed on
    // as the kind of public text. `result` is the returned text or the error's text, whichever the
    // row leads to.
    void otherOperations_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("authorized");
        QTest::addColumn<QString>("result");
        const QByteArray me = "{\"subscription_until\":\"2030-01-01\",\"is_admin\":false}";
        QTest::newRow("fetchMe") << "fetchMe" << answer(200, me) << QByteArray("GET /api/auth/me") << true
                                 << QString::fromUtf8(me);
        QTest::newRow("fetchMe refused")
            << "fetchMe" << answer(401, "{\"detail\":\"Invalid token\"}") << QByteArray("GET /api/auth/me")
            << true << "Exception: Invalid token";
        QTest::newRow("fetchReferralMe")
            << "fetchReferralMe" << answer(200, "{\"referral_code\":\"R\"}")
            << QByteArray("GET /api/referral/me") << true << "{\"referral_code\":\"R\"}";
        // Only `detail` supplies the wording. Another key such as `error` is not shown, and the
        // general message is used.
        QTest::newRow("cancelSubscription refused without detail")
            << "cancelSubscription" << answer(409, "{\"error\":1}")
            << QByteArray("POST /api/subscription/cancel") << true << "Exception: Request failed";
        QTest::newRow("fetchPublicInfo")
            << "fetchPublicInfo" << answer(200, "{\"price_rub\":199,\"days\":30}")
            << QByteArray("GET /api/public/info") << false << "{\"price_rub\":199,\"days\":30}";
        // The answer is plain text and not JSON, so it is returned as it is, without parsing.
        QTest::newRow("privacy text") << "privacy" << answer(200, "Privacy")
                                      << QByteArray("GET /api/public/privacy") << false << "Privacy";
        QTest::newRow("any other kind is the terms")
            << "offer" << answer(200, "Terms") << QByteArray("GET /api/public/terms") << false << "Terms";
        // A refused text gives an empty string and no exception, unlike the other operations here.
        QTest::newRow("refused text is empty")
            << "terms" << answer(404, "missing") << QByteArray("GET /api/public/terms") << false << "";
    }
    void otherOperations() {
        QFETCH(QString, operation);
        QFETCH(Reply, reply);
        QFETCH(QByteArray, line);
        QFETCH(bool, authorized);
        QVERIFY(startServer({reply}));
        // The token is stored for the public operations as well, so the missing Authorization
        // header in those rows shows that they leave it out on purpose and not for want of a
        // token.
        _secure->values.insert("vpn_lindra/auth_token", "tok");
        const ApiClient client = newClient();
        QString result;
        try {
            if (operation == "fetchMe")
                result = compact(testing::runToEnd(client.fetchMe()));
            else if (operation == "fetchReferralMe")
                result = compact(testing::runToEnd(client.fetchReferralMe()));
            else if (operation == "cancelSubscription")
                result = compact(testing::runToEnd(client.cancelSubscription()));
            else if (operation == "fetchPublicInfo")
                result = compact(testing::runToEnd(client.fetchPublicInfo()));
            else
                result = testing::runToEnd(client.fetchPublicText(operation));
        } catch (const AppError& error) {
            // Bringing failures into the same variable lets one comparison serve all rows. An
            // exception of another type is not caught and fails the test.
            result = error.text();
        }
        QTEST(result, "result");
        QCOMPARE(_server->requests().size(), 1);
        const QByteArray& request = _server->requests().first();
        QCOMPARE(requestLine(request), line + " HTTP/1.1");
        const QList<QByteArray> headers =
            headerLines(request, {"Authorization", "Content-Type", "X-Device-Id"});
        if (authorized)
            QCOMPARE(headers,
                     (QList<QByteArray>{"Authorization: Bearer tok", "Content-Type: application/json",
                                        "X-Device-Id: " + kDeviceId.toUtf8()}));
        else
            QVERIFY(headers.isEmpty());
    }

private:
    QString certificatePath() const { return _dir.filePath("api.crt"); }
    QString keyPath() const { return _dir.filePath("api.key"); }

    // The client works on the stores of the current row, so it must be created after init(). It
    // has a single base, which keeps the request counts free of attempts elsewhere.
    ApiClient newClient() const { return ApiClient(*_preferences, *_secure, _timings, {kBase}); }

    // Answers the requests in order with `replies`; requests beyond them get a 599.
    bool startServer(const Replies& replies) {
        _server = std::make_unique<TlsTestServer>(certificatePath(), keyPath());
        // The responder outlives this call, so it shares ownership of the queue. Copies of the
        // lambda also keep drawing from the same queue.
        auto queue = std::make_shared<Replies>(replies);
        _server->setResponder([queue](QSslSocket* connection, const QByteArray&) {
            // Replies are matched to requests by arrival alone, whatever their path. The unusual
            // 599 makes an unexpected extra request show up in the result.
            const Reply next = queue->isEmpty() ? answer(599, "{}") : queue->takeFirst();
            if (next.hangUp) {
                connection->disconnectFromHost();
                return;
            }
            const QByteArray bytes = TlsTestServer::httpReply(next.status, next.body);
            // `connection` is also the timer's context object: if the client has given up and the
            // socket is deleted, the pending write is dropped and does not touch a dead pointer. A
            // delay of 0 still goes through the event loop.
            QTimer::singleShot(next.delayMs, connection, [connection, bytes] { connection->write(bytes); });
        });
        // False when the port is taken, which the callers turn into a failed test through QVERIFY.
        return _server->listen(QHostAddress::LocalHost, 9443);
    }

    // Holds the key and certificate. Members are destroyed in reverse order, so the directory
    // outlasts the server that was given its files.
    QTemporaryDir _dir;
    ApiClient::Timings _timings;
    std::unique_ptr<TlsTestServer> _server;
    std::unique_ptr<MemoryKeyValueStore> _preferences;
    std::unique_ptr<MemoryKeyValueStore> _secure;
    // Moving a unique_ptr here leaves the store at its address, so references held by unfinished
    // requests stay valid after the row has ended.
    std::vector<std::unique_ptr<MemoryKeyValueStore>> _retired;
};

// The sockets, timers and coroutines need an event loop but no window, so a main() with a
// QCoreApplication is enough.
QTEST_GUILESS_MAIN(ApiClientTlsTest)
#include "tst_api_client_tls.moc"
