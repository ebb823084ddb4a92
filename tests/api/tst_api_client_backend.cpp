// The API client against the local backend itself, over real TLS with a pinned certificate: the
// backend listens on 127.0.0.1:9443 (the address the IP fallback always reaches), the client's base
// list names it by that address, and faults come from the backend's own test controls. Every
// answer that is not scripted is the backend's real one: accounts, device binding, sessions,
// payments and VPN links.

#include "api/api_client.h"
#include "common/errors.h"
#include "common/settings.h"
#include "support/memory_key_value_store.h"
#include "support/mock_backend_harness.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

const QString kBase = QStringLiteral("https://127.0.0.1:9443");
const QString kPaid = QStringLiteral("paid@example.com");
const QString kUnpaid = QStringLiteral("unpaid@example.com");
const QString kDeviceA = QStringLiteral("win-alpha-11111111-2222-4333-8444-555555555555");
const QString kDeviceB = QStringLiteral("win-beta-66666666-2222-4333-8444-555555555555");
const QString kCachedLink =
    QStringLiteral("vless://00000000-0000-4000-8000-000000000000@127.0.0.1:443?type=tcp#cached");
const QString kMismatchBody = QStringLiteral("Client sent an HTTP request to an HTTPS server.");
const QString kRateLimited =
    QStringLiteral("Exception: Слишком много попыток. Подождите минуту и попробуйте снова.");

// The operation a row of the request-loop table runs.
enum class Call { Login, PublicInfo };
// Whom a row of the pin table asks: the backend, a second backend with a certificate of its own at
// the server's address, or a second backend with the pinned certificate at another address.
enum class Peer { Backend, OwnCertificate, OutsideTheRule };

QString field(const Json& object, const char* key) {
    return json::textOrNone(object, key).value_or(QString());
}

using testing::failureOf;

// A script of the backend's fault control, as the JSON it takes.
QByteArray fault(const QString& path, Json script) {
    script["path"] = json::str(path);
    return json::dumpCompact(script);
}

} // namespace

Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(Peer)

class ApiClientBackendTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanupTestCase();
    void initTestCase();
    void init();
    void cleanup();

    void pinRule_data();
    void pinRule();
    void loginAsTheBackendSeesIt();
    void requestLoop_data();
    void requestLoop();
    void mismatchSendsLoginThroughTheFallback();
    void mismatchElsewhereEndsTheOperation();
    void deviceBinding();
    void vlessLink_data();
    void vlessLink();
    void paymentUntilSignIn();
    void logoutEndsTheSessionOnBothSides();
    void stalledAttemptsDoNotHoldTheConnections();

private:
    QString certificatePath() const { return _dir.filePath(QStringLiteral("cert.pem")); }
    QString keyPath() const { return _dir.filePath(QStringLiteral("key.pem")); }
    ApiClient client(MemoryKeyValueStore& preferences, MemoryKeyValueStore& secure,
                     ApiClient::Timings timings) const {
        return ApiClient(preferences, secure, timings, {kBase});
    }
    ApiClient client() const { return client(*_preferences, *_secure, _timings); }
    // Fresh stores for a computer whose device identifier is `deviceId`.
    std::unique_ptr<MemoryKeyValueStore> computer(const QString& deviceId);
    // Keeps a store until the end of the run (see cleanup).
    MemoryKeyValueStore& kept(std::unique_ptr<MemoryKeyValueStore> store) {
        _retired.push_back(std::move(store));
        return *_retired.back();
    }
    Answer control(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {});
    bool addFault(const QByteArray& script);
    // The backend's log of the requests to `path`, oldest first.
    Json requestsTo(const QString& path);
    Json account(const QString& email);
    // A real sign-in from the computer of `preferences`; the token, empty when none came.
    QString signIn(MemoryKeyValueStore& preferences, MemoryKeyValueStore& secure, const QString& email);

    QTemporaryDir _dir;
    QString _pin;
    std::unique_ptr<MockBackendProcess> _backend;
    std::unique_ptr<PinnedClient> _control;
    ApiClient::Timings _timings;
    std::unique_ptr<MemoryKeyValueStore> _preferences;
    std::unique_ptr<MemoryKeyValueStore> _secure;
    std::vector<std::unique_ptr<MemoryKeyValueStore>> _retired;
};

void ApiClientBackendTest::initTestCase() {
    QVERIFY(QSslSocket::supportsSsl());
    QVERIFY(_dir.isValid());
    // The certificate comes first: its digest is the pin of the settings, which must be in place
    // before anything reads them.
    const QString host = QStringLiteral("127.0.0.1.wild.test");
    QVERIFY(testing::makeCertificate(certificatePath(), keyPath(), host));
    _pin = testing::certificateSha256(certificatePath());
    QVERIFY(!_pin.isEmpty());
    QVERIFY(testing::useSettingsOverride(
        _dir.path(),
        {{"VpnServerIp", "127.0.0.1"}, {"WildcardDnsSuffix", "wild.test"}, {"ApiCertSha256", _pin}}));
    QCOMPARE(appSettings().ApiHost(), host);
    installAppSecurity();

    _backend = std::make_unique<MockBackendProcess>(
        QStringList{QStringLiteral("--cert"), certificatePath(), QStringLiteral("--key"), keyPath(),
                    QStringLiteral("--host"), host, QStringLiteral("--port"), QStringLiteral("9443")});
    QVERIFY2(_backend->ready(), qPrintable(_backend->problem()));
    QCOMPARE(_backend->baseUrl(), kBase);
    QCOMPARE(_backend->certSha256(), _pin);
    _control = std::make_unique<PinnedClient>(_pin);

    _timings.attemptLimit = 3s;
    _timings.loginLimit = 3s;
    _timings.logoutLimit = 3s;
    _timings.publicLimit = 3s;
    _timings.vlessLimit = 3s;
    _timings.paymentCreateLimit = 3s;
    _timings.paymentStatusLimit = 3s;
    _timings.retryPause = 200ms;
    _timings.vlessRetryPause = 150ms;
}

void ApiClientBackendTest::init() {
    // Back to the seed: no faults, an empty request log, no sessions, unbound accounts.
    QCOMPARE(control("POST", QStringLiteral("/__mock/reset")).status, 200);
    _preferences = computer(kDeviceA);
    _secure = std::make_unique<MemoryKeyValueStore>();
}

void ApiClientBackendTest::cleanup() {
    // Abandoned attempts may still use the stores: keep them until the end of the run.
    _retired.push_back(std::move(_preferences));
    _retired.push_back(std::move(_secure));
}

std::unique_ptr<MemoryKeyValueStore> ApiClientBackendTest::computer(const QString& deviceId) {
    auto preferences = std::make_unique<MemoryKeyValueStore>();
    preferences->values = {{QStringLiteral("device_id"), deviceId},
                           {QStringLiteral("device_id_v"), QStringLiteral("2")}};
    return preferences;
}

Answer ApiClientBackendTest::control(const QByteArray& method, const QString& pathAndQuery,
                                     const QByteArray& body) {
    return _control->send(method, kBase + pathAndQuery, body,
                          {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}});
}

bool ApiClientBackendTest::addFault(const QByteArray& script) {
    return control("POST", QStringLiteral("/__mock/faults"), script).status == 200;
}

Json ApiClientBackendTest::requestsTo(const QString& path) {
    const Answer answer = control("GET", QStringLiteral("/__mock/requests?path=") +
                                             QString::fromLatin1(QUrl::toPercentEncoding(path)));
    return answer.status == 200 ? json::parse(answer.body) : Json();
}

Json ApiClientBackendTest::account(const QString& email) {
    const Answer answer = control("GET", QStringLiteral("/__mock/state"));
    if (answer.status != 200)
        return Json();
    for (const Json& entry : json::parse(answer.body).value("accounts", Json::array())) {
        if (field(entry, "email") == email)
            return entry;
    }
    return Json();
}

QString ApiClientBackendTest::signIn(MemoryKeyValueStore& preferences, MemoryKeyValueStore& secure,
                                     const QString& email) {
    const ApiClient api = client(preferences, secure, _timings);
    const Json answer = testing::runToEnd(api.login(email));
    QString token = field(answer, "token");
    if (!token.isEmpty())
        testing::runToEnd(api.saveSession(token, email));
    return token;
}

void ApiClientBackendTest::pinRule_data() {
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the pinned certificate at the server's address") << Peer::Backend << true;
    QTest::newRow("another certificate at the server's address") << Peer::OwnCertificate << false;
    QTest::newRow("the pinned certificate at an address outside the rule") << Peer::OutsideTheRule << false;
}

void ApiClientBackendTest::pinRule() {
    QFETCH(Peer, peer);
    QFETCH(bool, accepted);
    // 127.0.0.2 is on the loopback interface too (all of 127.0.0.0/8 is), so a second backend can
    // listen there with the pinned certificate; only the address is outside the rule.
    std::unique_ptr<MockBackendProcess> other;
    if (peer == Peer::OwnCertificate)
        other = std::make_unique<MockBackendProcess>();
    if (peer == Peer::OutsideTheRule)
        other = std::make_unique<MockBackendProcess>(
            QStringList{QStringLiteral("--cert"), certificatePath(), QStringLiteral("--key"), keyPath(),
                        QStringLiteral("--listen"), QStringLiteral("127.0.0.2"), QStringLiteral("--port"),
                        QStringLiteral("9443")});
    QString base = kBase;
    if (other) {
        QVERIFY2(other->ready(), qPrintable(other->problem()));
        QCOMPARE(other->certSha256() == _pin, peer == Peer::OutsideTheRule);
        base = other->baseUrl();
    }

    QString outcome;
    try {
        const HttpResponse response = testing::runToEnd(
            PinnedHttp::client().request("GET", QUrl(base + QStringLiteral("/api/public/info"))));
        outcome = QString::number(response.status()) + QLatin1Char(' ') +
                  field(api_client::_jsonMap(response), "support_email");
    } catch (const AppError& error) {
        outcome = error.text();
    }
    if (accepted) {
        QCOMPARE(outcome, QStringLiteral("200 support@vpn-lindra.example"));
    } else {
        QVERIFY2(outcome.startsWith(QLatin1String("HandshakeException: ")) &&
                     outcome.contains(QLatin1String("CERTIFICATE")),
                 qPrintable(outcome));
    }
}

void ApiClientBackendTest::loginAsTheBackendSeesIt() {
    _preferences->values.insert(QStringLiteral("device_id_prev"), QStringLiteral("win-old-scheme"));
    const Json answer = testing::runToEnd(client().login(QStringLiteral("  Paid@Example.COM ")));
    const QString token = field(answer, "token");
    QVERIFY(!token.isEmpty());
    QVERIFY(!_preferences->values.contains(QStringLiteral("device_id_prev")));

    const Json log = requestsTo(QStringLiteral("/api/auth/login"));
    QCOMPARE(log.size(), 1u);
    const Json& request = log.front();
    QCOMPARE(field(request, "method"), QStringLiteral("POST"));
    QCOMPARE(field(request, "body"),
             QStringLiteral("{\"email\":\"paid@example.com\",\"device_id\":\"%1\",\"previous_device_id\":"
                            "\"win-old-scheme\"}")
                 .arg(kDeviceA));
    QCOMPARE(field(request["headers"], "content-type"), QStringLiteral("application/json; charset=utf-8"));
    QCOMPARE(field(request["headers"], "accept"), QStringLiteral("application/json"));
    QCOMPARE(field(account(kPaid), "device_id"), kDeviceA);

    // The session the backend made is the one the profile is read with.
    testing::runToEnd(client().saveSession(token, kPaid));
    const Json me = testing::runToEnd(client().fetchMe());
    const std::optional<qint64> until = json::integerTruncated(me, "subscription_until");
    QVERIFY(until.has_value());
    QCOMPARE(until, json::integerTruncated(account(kPaid), "subscription_until"));
    QVERIFY(*until > QDateTime::currentSecsSinceEpoch());
}

void ApiClientBackendTest::requestLoop_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("minElapsedMs");
    const QString login = QStringLiteral("/api/auth/login");
    const QString info = QStringLiteral("/api/public/info");
    const QString realInfo = QStringLiteral("support@vpn-lindra.example");
    const int pause = int(_timings.retryPause.count());

    QTest::newRow("429 ends sign-in at once, without the fallback")
        << Call::Login
        << fault(login, {{"status", 429}, {"json", {{"detail", "Too Many Requests"}}}, {"count", 3}})
        << kRateLimited << 1 << 0;
    QTest::newRow("503 twice: retried once after the pause")
        << Call::PublicInfo << fault(info, {{"status", 503}, {"json", Json::object()}, {"count", 3}})
        << QStringLiteral("Exception: HTTP 503") << 2 << pause;
    QTest::newRow("503 once: the retry gets the real answer")
        << Call::PublicInfo << fault(info, {{"status", 503}, {"json", Json::object()}, {"count", 1}})
        << realInfo << 2 << pause;
    QTest::newRow("empty 200: the retry gets the real answer")
        << Call::PublicInfo << fault(info, {{"status", 200}, {"body", ""}, {"count", 1}}) << realInfo << 2
        << pause;
}

void ApiClientBackendTest::requestLoop() {
    QFETCH(Call, call);
    QFETCH(QByteArray, script);
    QVERIFY(addFault(script));

    QElapsedTimer elapsed;
    elapsed.start();
    QString outcome;
    QString path;
    try {
        if (call == Call::Login) {
            path = QStringLiteral("/api/auth/login");
            outcome = field(testing::runToEnd(client().login(kPaid)), "status");
        } else {
            path = QStringLiteral("/api/public/info");
            outcome = field(testing::runToEnd(client().fetchPublicInfo()), "support_email");
        }
    } catch (const AppError& error) {
        outcome = error.text();
    }
    const qint64 elapsedMs = elapsed.elapsed();
    QTEST(outcome, "outcome");
    QTEST(int(requestsTo(path).size()), "requests");
    QFETCH(int, minElapsedMs);
    QVERIFY2(elapsedMs >= minElapsedMs, qPrintable(QString::number(elapsedMs)));
}

void ApiClientBackendTest::mismatchSendsLoginThroughTheFallback() {
    const QString login = QStringLiteral("/api/auth/login");
    QVERIFY(addFault(fault(login, {{"status", 400}, {"body", json::str(kMismatchBody)}, {"count", 1}})));

    const Json answer = testing::runToEnd(client().login(kPaid));
    const QString token = field(answer, "token");
    QVERIFY(!token.isEmpty());

    // The scripted 400, then at once the same request by hand over TLS to the server's address:
    // no second attempt of the normal road.
    const Json log = requestsTo(login);
    QCOMPARE(log.size(), 2u);
    const Json& normal = log.at(0);
    const Json& fallback = log.at(1);
    QCOMPARE(field(normal["headers"], "host"), QStringLiteral("127.0.0.1:9443"));
    QCOMPARE(field(fallback["headers"], "host"), appSettings().ApiHost());
    QCOMPARE(field(fallback["headers"], "connection"), QStringLiteral("close"));
    QCOMPARE(field(fallback["headers"], "content-type"), QStringLiteral("application/json; charset=utf-8"));
    QCOMPARE(field(fallback["headers"], "accept"), QStringLiteral("application/json"));
    QCOMPARE(field(fallback, "method"), QStringLiteral("POST"));
    QCOMPARE(field(fallback, "body"), field(normal, "body"));

    // What came back by hand is the backend's real session.
    testing::runToEnd(client().saveSession(token, kPaid));
    QCOMPARE(field(testing::runToEnd(client().fetchMe()), "email"), kPaid);
}

void ApiClientBackendTest::mismatchElsewhereEndsTheOperation() {
    const QString info = QStringLiteral("/api/public/info");
    QVERIFY(addFault(fault(info, {{"status", 400}, {"body", json::str(kMismatchBody)}, {"count", 3}})));
    QCOMPARE(failureOf(client().fetchPublicInfo()),
             std::optional(QStringLiteral("Exception: TLS/HTTP mismatch on API port")));
    const Json log = requestsTo(info);
    QCOMPARE(log.size(), 2u);
    for (const Json& request : log)
        QCOMPARE(field(request["headers"], "host"), QStringLiteral("127.0.0.1:9443"));
}

void ApiClientBackendTest::deviceBinding() {
    QVERIFY(!signIn(*_preferences, *_secure, kPaid).isEmpty());
    QCOMPARE(field(account(kPaid), "device_id"), kDeviceA);

    // Another computer is refused while the account is bound to the first.
    MemoryKeyValueStore& otherPreferences = kept(computer(kDeviceB));
    MemoryKeyValueStore& otherSecure = kept(std::make_unique<MemoryKeyValueStore>());
    const ApiClient other = client(otherPreferences, otherSecure, _timings);
    const std::optional<QString> refusal = failureOf(other.login(kPaid));
    QVERIFY(refusal.has_value());
    QVERIFY2(refusal->contains(QLatin1String("device_in_use")), qPrintable(*refusal));
    QCOMPARE(field(account(kPaid), "device_id"), kDeviceA);

    // The same computer under a new identifier names the bound one and takes the account over.
    otherPreferences.values.insert(QStringLiteral("device_id_prev"), kDeviceA);
    QVERIFY(!signIn(otherPreferences, otherSecure, kPaid).isEmpty());
    QVERIFY(!otherPreferences.values.contains(QStringLiteral("device_id_prev")));
    QCOMPARE(field(account(kPaid), "device_id"), kDeviceB);
    QCOMPARE(
        field(requestsTo(QStringLiteral("/api/auth/login")).back(), "body"),
        QStringLiteral("{\"email\":\"paid@example.com\",\"device_id\":\"%1\",\"previous_device_id\":\"%2\"}")
            .arg(kDeviceB, kDeviceA));

    // The old identifier's session has ended; the new one's works.
    QCOMPARE(failureOf(client().fetchMe()), std::optional(QStringLiteral("Exception: Token revoked")));
    QCOMPARE(field(testing::runToEnd(other.fetchMe()), "email"), kPaid);
}

void ApiClientBackendTest::vlessLink_data() {
    QTest::addColumn<bool>("preferCache");
    QTest::addColumn<QString>("cacheOwner");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<bool>("cacheGiven");
    // Qt sends a request once more when a kept-alive connection closes unanswered, so a closed
    // attempt reaches the backend once or twice.
    QTest::addColumn<int>("minRequests");
    QTest::addColumn<int>("maxRequests");
    QTest::addColumn<int>("minElapsedMs");
    const QString config = QStringLiteral("/api/vpn/config");
    // Three tries of two attempts each: the pauses between the tries and those between the attempts.
    const auto threeTries = [this](int limitMs) {
        return 3 * int(_timings.vlessRetryPause.count()) + 3 * int(_timings.retryPause.count()) + 6 * limitMs;
    };

    QTest::newRow("preferCache: the cache, unasked")
        << true << kPaid << QByteArray() << 3000 << true << 0 << 0 << 0;
    QTest::newRow("the backend's link wins over the cache and replaces it")
        << false << kPaid << QByteArray() << 3000 << false << 1 << 1 << 0;
    QTest::newRow("another e-mail's cache is never given")
        << true << QStringLiteral("other@example.com") << QByteArray() << 3000 << false << 1 << 1 << 0;
    QTest::newRow("403 is not retried: the cache")
        << false << kPaid
        << fault(config, {{"status", 403}, {"json", {{"detail", "Подписка не активна"}}}, {"count", 3}})
        << 3000 << true << 1 << 1 << 0;
    QTest::newRow("answers too late: the cache after three tries")
        << false << kPaid << fault(config, {{"delay_ms", 1500}, {"count", 6}}) << 400 << true << 6 << 6
        << threeTries(400);
    QTest::newRow("connections closed unanswered: the cache after three tries")
        << false << kPaid << fault(config, {{"action", "close"}, {"count", 12}}) << 3000 << true << 6 << 12
        << threeTries(0);
}

void ApiClientBackendTest::vlessLink() {
    QFETCH(bool, preferCache);
    QFETCH(QString, cacheOwner);
    QFETCH(QByteArray, script);
    QFETCH(int, limitMs);
    QFETCH(bool, cacheGiven);
    QVERIFY(!signIn(*_preferences, *_secure, kPaid).isEmpty());
    _secure->values.insert(QStringLiteral("vpn_lindra/cached_vless_link"), kCachedLink);
    _preferences->values.insert(QStringLiteral("cached_vless_link_email"), cacheOwner);
    QCOMPARE(control("DELETE", QStringLiteral("/__mock/requests")).status, 200);
    if (!script.isEmpty())
        QVERIFY(addFault(script));
    ApiClient::Timings timings = _timings;
    timings.vlessLimit = std::chrono::milliseconds(limitMs);

    QElapsedTimer elapsed;
    elapsed.start();
    const QString link =
        testing::runToEnd(client(*_preferences, *_secure, timings).fetchVlessLink(preferCache));
    const qint64 elapsedMs = elapsed.elapsed();
    if (cacheGiven) {
        QCOMPARE(link, kCachedLink);
    } else {
        // The account's own link, which becomes the cache of this e-mail.
        const QString expected = QStringLiteral("vless://%1@%2:")
                                     .arg(field(account(kPaid), "vless_uuid"), appSettings().ApiHost());
        QVERIFY2(link.startsWith(expected), qPrintable(link));
        QCOMPARE(_secure->values.value(QStringLiteral("vpn_lindra/cached_vless_link")), link);
        QCOMPARE(_preferences->values.value(QStringLiteral("cached_vless_link_email")), kPaid);
    }
    const int requests = int(requestsTo(QStringLiteral("/api/vpn/config")).size());
    QFETCH(int, minRequests);
    QFETCH(int, maxRequests);
    QVERIFY2(requests >= minRequests && requests <= maxRequests, qPrintable(QString::number(requests)));
    QFETCH(int, minElapsedMs);
    QVERIFY2(elapsedMs >= minElapsedMs, qPrintable(QString::number(elapsedMs)));
}

void ApiClientBackendTest::paymentUntilSignIn() {
    // Unpaid: no session yet.
    QCOMPARE(field(testing::runToEnd(client().login(kUnpaid)), "status"), QStringLiteral("needs_payment"));

    // The backend's status token is standard Base64; make one that needs escaping in a query.
    Json payment;
    for (int i = 0; i < 40; ++i) {
        payment = testing::runToEnd(client().createPayment(QStringLiteral(" Unpaid@Example.com")));
        const QString token = field(payment, "status_token");
        if (token.contains(QLatin1Char('+')) || token.contains(QLatin1Char('/')))
            break;
    }
    const QString contractId = field(payment, "contract_id");
    const QString statusToken = field(payment, "status_token");
    QVERIFY2(statusToken.contains(QLatin1Char('+')) || statusToken.contains(QLatin1Char('/')),
             qPrintable(statusToken));
    QVERIFY(field(payment, "payment_url").startsWith(kBase + QStringLiteral("/pay/") + contractId));
    QCOMPARE(field(requestsTo(QStringLiteral("/api/payments/create")).back(), "body"),
             QStringLiteral("{\"email\":\"unpaid@example.com\"}"));

    const Json pending = testing::runToEnd(client().paymentStatus(contractId, statusToken));
    QCOMPARE(field(pending, "status"), QStringLiteral("pending"));
    QCOMPARE(pending.value("can_login", Json()), Json(false));
    const Json asked = requestsTo(QStringLiteral("/api/payments/status/") + contractId).back();
    QString escaped = statusToken;
    escaped.replace(QLatin1Char('+'), QLatin1String("%2B")).replace(QLatin1Char('/'), QLatin1String("%2F"));
    escaped.replace(QLatin1Char('='), QLatin1String("%3D"));
    QCOMPARE(field(asked, "query"), QStringLiteral("status_token=") + escaped);

    // A token that is not this payment's is refused: the backend did compare the one above.
    QCOMPARE(failureOf(client().paymentStatus(contractId, QStringLiteral("A+B/C="))),
             std::optional(QStringLiteral("Exception: Invalid status token")));

    QCOMPARE(control("POST", QStringLiteral("/__mock/pay"),
                     json::dumpCompact(Json{{"contract_id", json::str(contractId)}}))
                 .status,
             200);
    const Json paid = testing::runToEnd(client().paymentStatus(contractId, statusToken));
    QCOMPARE(paid.value("can_login", Json()), Json(true));
    QVERIFY(!field(testing::runToEnd(client().login(kUnpaid)), "token").isEmpty());
}

void ApiClientBackendTest::logoutEndsTheSessionOnBothSides() {
    const QString token = signIn(*_preferences, *_secure, kPaid);
    QVERIFY(!token.isEmpty());
    _secure->values.insert(QStringLiteral("vpn_lindra/cached_vless_link"), kCachedLink);
    _preferences->values.insert(QStringLiteral("cached_vless_link_email"), kPaid);

    testing::runToEnd(client().logout());
    for (const char* key : {"auth_email", "cached_vless_link_email"})
        QVERIFY2(!_preferences->values.contains(QLatin1String(key)), key);
    QVERIFY2(_secure->values.isEmpty(), qPrintable(_secure->values.keys().join(u' ')));
    const Json log = requestsTo(QStringLiteral("/api/auth/logout"));
    QCOMPARE(log.size(), 1u);
    QCOMPARE(field(log.front()["headers"], "authorization"), QStringLiteral("Bearer ") + token);
    QCOMPARE(field(log.front(), "body"),
             QStringLiteral("{\"email\":\"paid@example.com\",\"device_id\":\"%1\"}").arg(kDeviceA));

    // The old token, stored again, is one the backend no longer knows.
    testing::runToEnd(client().saveSession(token, kPaid));
    QCOMPARE(failureOf(client().fetchMe()), std::optional(QStringLiteral("Exception: Invalid token")));
}

void ApiClientBackendTest::stalledAttemptsDoNotHoldTheConnections() {
    // Six stalled requests would fill the client's connections to the server (Qt opens six per
    // server): abandoned attempts must let theirs go, or every later request queues and times out.
    const QString terms = QStringLiteral("/api/public/terms");
    QVERIFY(addFault(fault(terms, {{"action", "stall"}, {"count", 6}})));
    ApiClient::Timings timings = _timings;
    timings.publicLimit = 300ms;
    timings.retryPause = 50ms;
    timings.abandonedRequestGrace = 100ms;
    const ApiClient stalled = client(*_preferences, *_secure, timings);
    for (int call = 0; call < 3; ++call) {
        const std::optional<QString> failure = failureOf(stalled.fetchPublicText(QStringLiteral("terms")));
        QVERIFY(failure && failure->startsWith(QStringLiteral("TimeoutException")));
    }
    QCOMPARE(int(requestsTo(terms).size()), 6);
    const Json info = testing::runToEnd(stalled.fetchPublicInfo());
    QVERIFY(info.contains("price_rub"));
}

// Requests whose caller stopped waiting run on to their own limit (3 s); they end before the
// program does, so that no abandoned work is left suspended at exit.
void ApiClientBackendTest::cleanupTestCase() {
    QTest::qWait(3500);
}

QTEST_GUILESS_MAIN(ApiClientBackendTest)
#include "tst_api_client_backend.moc"
