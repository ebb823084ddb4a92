/*
 * Runs a mock backend as a child process and checks its sign-in, device binding, payment, referral
 * and account rules over HTTPS. One process and one client pinned to its certificate are set up
 * first, and the server state is reset before each test function and data row, so tests may count
 * on the starting accounts and exact totals. Requests for API paths go through call, with login
 * and signIn on top of it, while control drives the /__mock/ paths that arrange or inspect state.
 * The state and files directories outlast a single process, which is what the restart test relies
 * on.
 */
#include "tst_mock_backend.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

namespace {

// The tests sign in with these addresses without creating them, so a reset has to bring back both
// accounts: the first with a running subscription, the second without one.
const QString Paid = QStringLiteral("paid@example.com");
const QString Unpaid = QStringLiteral("unpaid@example.com");
const QString DeviceA = QStringLiteral("win-DESK-1-0b6f6f39-3c53-4f0e-9d0f-7d3a1c2e5b11");
const QString DeviceB = QStringLiteral("win-DESK-1-8c0e2a51-4f7d-4b8e-a1d2-5e6f7a8b9c0d");
constexpr qint64 Day = 86400;

// A missing detail becomes an empty string, so a comparison fails with readable output instead of
// an exception.
QString detailOf(const Json& object) {
    return json::textOrNone(object, "detail").value_or(QString());
}

} // namespace

// Logs both values on a mismatch, because QVERIFY alone would print just the expression. The
// comparison is strict about kind: a missing field read as null does not equal false.
bool sameJson(const Json& actual, const Json& expected) {
    if (actual == expected)
        return true;
    qWarning("JSON differs: actual %s, expected %s", actual.dump().c_str(), expected.dump().c_str());
    return false;
}

// Each process gets the same two directories, so a second one picks up the state and certificate
// of the first.
QStringList TestMockBackend::backendArguments() const {
    return {QStringLiteral("--state"), _stateDir.path(), QStringLiteral("--files"), _filesDir.path()};
}

void TestMockBackend::initTestCase() {
    QVERIFY(_stateDir.isValid());
    QVERIFY(_filesDir.isValid());
    _backend = std::make_unique<MockBackendProcess>(backendArguments());
    // Readiness is checked before the address and the certificate digest are used; the client is
    // pinned to that digest for the whole run.
    QVERIFY2(_backend->ready(), qPrintable(_backend->problem()));
    QVERIFY(_backend->baseUrl().startsWith(QStringLiteral("https://127.0.0.1:")));
    _client = std::make_unique<PinnedClient>(_backend->certSha256());
}

// Qt Test calls this before each data row too, so a device bound or a bonus earned in one row does
// not reach the next.
void TestMockBackend::init() {
    control("POST", QStringLiteral("/__mock/reset"));
}

// A null body sends no bytes and no Content-Type. The base URL is read anew on each call, so
// requests reach the current process after a restart.
Answer TestMockBackend::call(const QByteArray& method, const QString& path, const Json& body,
                             const Headers& headers, std::chrono::milliseconds limit) {
    Headers all = headers;
    const QByteArray bytes = body.is_null() ? QByteArray() : json::dumpCompact(body);
    if (!body.is_null())
        all.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return _client->send(method, _backend->baseUrl() + path, bytes, all, limit);
}

// Any status but 200 is logged and gives null, as does a 200 whose body is not JSON. Callers that
// depend on the change having happened must check for null.
Json TestMockBackend::control(const QByteArray& method, const QString& path, const Json& body) {
    const Answer answer = call(method, path, body);
    if (answer.status != 200)
        qWarning("control %s %s answered %d: %s", method.constData(), qPrintable(path), answer.status,
                 answer.body.constData());
    return answer.status == 200 ? jsonOf(answer) : Json();
}

Answer TestMockBackend::login(const QString& email, const QString& deviceId,
                              const QString& previousDeviceId) {
    Json body = {{"email", json::str(email)}, {"device_id", json::str(deviceId)}};
    // The field is left out, not sent empty, when no previous device is named.
    if (!previousDeviceId.isEmpty())
        body["previous_device_id"] = json::str(previousDeviceId);
    return call("POST", QStringLiteral("/api/auth/login"), body);
}

// Empty means no session. That covers refusals and also a 200 answer without a token, which is
// what an account that still has to pay receives.
QString TestMockBackend::signIn(const QString& email, const QString& deviceId) {
    const Answer answer = login(email, deviceId);
    return answer.status == 200 ? json::textOrNone(jsonOf(answer), "token").value_or(QString()) : QString();
}

Headers TestMockBackend::authHeaders(const QString& token, const QString& deviceId) {
    return {{"Authorization", "Bearer " + token.toLatin1()}, {"X-Device-Id", deviceId.toLatin1()}};
}

// Parses without exceptions and turns a discarded value into null, so callers have one value to
// test for.
Json TestMockBackend::jsonOf(const Answer& answer) {
    Json value = Json::parse(answer.body.constBegin(), answer.body.constEnd(), nullptr, false);
    return value.is_discarded() ? Json() : value;
}

void TestMockBackend::signInBindsOneDevice() {
    // The spaces and capitals are deliberate: the backend must trim and lower the address to find
    // the paid account.
    const Answer first = login(QStringLiteral("  Paid@Example.com "), DeviceA);
    QCOMPARE(first.status, 200);
    const QString token = json::textOrNone(jsonOf(first), "token").value_or(QString());
    QVERIFY(token.size() >= 32);

    // Exactly one entry is expected because the reset in init also has to clear the request log.
    // The logged body is raw text, hence the substring search.
    const Json logged = control("GET", QStringLiteral("/__mock/requests?path=/api/auth/login"));
    QCOMPARE(logged.size(), 1u);
    QVERIFY(logged[0]["body"].get<std::string>().find(json::str(DeviceA)) != std::string::npos);

    const Answer me = call("GET", QStringLiteral("/api/auth/me"), nullptr, authHeaders(token, DeviceA));
    QCOMPARE(me.status, 200);
    const Json profile = jsonOf(me);
    QVERIFY(profile["subscription_until"].is_number_integer());
    // A lower bound of 29 days leaves a day of slack for a 30-day period, so time spent in the
    // test does not matter.
    QVERIFY(profile["subscription_until"].get<qint64>() > QDateTime::currentSecsSinceEpoch() + 29 * Day);
    QVERIFY(sameJson(profile["cancel_at_period_end"], Json(false)));
    QVERIFY(sameJson(profile["is_admin"], Json(false)));

    const Answer config =
        call("GET", QStringLiteral("/api/vpn/config"), nullptr, authHeaders(token, DeviceA));
    QCOMPARE(config.status, 200);
    // Expects a 36-character lowercase hex-and-dash identifier, then the host, port 9443 and
    // fp=chrome somewhere in the parameters. The host is captured so it can be compared with the
    // backend's own.
    static const QRegularExpression linkPattern(
        QStringLiteral("^vless://[0-9a-f-]{36}@(\\S+):9443\\?\\S*fp=chrome"));
    const QRegularExpressionMatch link =
        linkPattern.match(json::textOrNone(jsonOf(config), "vless_link").value_or(QString()));
    QVERIFY2(link.hasMatch(), config.body.constData());
    QCOMPARE(link.captured(1), _backend->host());

    // Another device is refused unless it names the bound one as its previous identifier.
    QCOMPARE(detailOf(jsonOf(login(Paid, DeviceB))), QStringLiteral("device_in_use"));
    // Naming a previous device is not enough; it must be the one actually bound.
    QCOMPARE(login(Paid, DeviceB, QStringLiteral("win-OTHER-1")).status, 403);
    // The token is still valid here, so this refusal comes from the device header alone. Leaving
    // the header out is a different case, answered with 400 below.
    QCOMPARE(
        detailOf(jsonOf(call("GET", QStringLiteral("/api/auth/me"), nullptr, authHeaders(token, DeviceB)))),
        QStringLiteral("device_in_use"));
    const Answer noDevice = call("GET", QStringLiteral("/api/auth/me"), nullptr,
                                 {{"Authorization", "Bearer " + token.toLatin1()}});
    QCOMPARE(noDevice.status, 400);
    QCOMPARE(detailOf(jsonOf(noDevice)), QStringLiteral("device_required"));

    // Naming DeviceA, the bound device, moves the account to DeviceB and issues a new token.
    const Answer moved = login(Paid, DeviceB, DeviceA);
    QCOMPARE(moved.status, 200);
    const QString movedToken = json::textOrNone(jsonOf(moved), "token").value_or(QString());
    QVERIFY(!movedToken.isEmpty() && movedToken != token);
    // The old token is sent with DeviceB, which is now the bound device, so the 401 can only be
    // about the token and not about a device mismatch.
    const Answer old = call("GET", QStringLiteral("/api/auth/me"), nullptr, authHeaders(token, DeviceB));
    QCOMPARE(old.status, 401);
    QVERIFY(detailOf(jsonOf(old)).contains(QStringLiteral("revoked")));
    QCOMPARE(call("GET", QStringLiteral("/api/auth/me"), nullptr, authHeaders(movedToken, DeviceB)).status,
             200);
    // The move works one way: the former device is now refused like any other.
    QCOMPARE(detailOf(jsonOf(login(Paid, DeviceA))), QStringLiteral("device_in_use"));
}

void TestMockBackend::sessionEnds() {
    const QString token = signIn(Paid, DeviceA);
    QVERIFY(!token.isEmpty());
    const Headers auth = authHeaders(token, DeviceA);

    QCOMPARE(call("POST", QStringLiteral("/api/subscription/cancel"), nullptr, auth).status, 200);
    const Json profile = jsonOf(call("GET", QStringLiteral("/api/auth/me"), nullptr, auth));
    QVERIFY(sameJson(profile["cancel_at_period_end"], Json(true)));
    // The paid period runs on after a cancellation.
    QCOMPARE(call("GET", QStringLiteral("/api/vpn/config"), nullptr, auth).status, 200);

    // Logout names the device in the body, and the request carries no X-Device-Id header.
    const Json logoutBody = {{"email", json::str(Paid)}, {"device_id", json::str(DeviceA)}};
    QCOMPARE(call("POST", QStringLiteral("/api/auth/logout"), logoutBody,
                  {{"Authorization", "Bearer " + token.toLatin1()}})
                 .status,
             200);
    const Answer rejected = call("GET", QStringLiteral("/api/auth/me"), nullptr, auth);
    QCOMPARE(rejected.status, 401);
    // A token ended by logout is reported as invalid, unlike one ended by a device move, whose
    // message speaks of being revoked.
    QCOMPARE(detailOf(jsonOf(rejected)), QStringLiteral("Invalid token"));
    QCOMPARE(detailOf(jsonOf(call("GET", QStringLiteral("/api/referral/me")))),
             QStringLiteral("Missing token"));
    // The device stays bound: the same computer signs in again.
    QVERIFY(!signIn(Paid, DeviceA).isEmpty());
}

void TestMockBackend::paymentThroughBrowserPage() {
    // An unpaid account is told to pay and gets no token, so the client cannot mistake the answer
    // for a session.
    const Json needsPayment = jsonOf(login(Unpaid, DeviceA));
    QVERIFY(sameJson(needsPayment["status"], Json("needs_payment")));
    QVERIFY(!needsPayment.contains("token"));

    const Answer created = call("POST", QStringLiteral("/api/payments/create"),
                                Json{{"email", json::str(Unpaid)}, {"referral_code", "PAID2024"}});
    QCOMPARE(created.status, 200);
    const Json payment = jsonOf(created);
    const QString contractId = json::textOrNone(payment, "contract_id").value_or(QString());
    const QString statusToken = json::textOrNone(payment, "status_token").value_or(QString());
    const QString paymentUrl = json::textOrNone(payment, "payment_url").value_or(QString());
    QVERIFY(!contractId.isEmpty() && !statusToken.isEmpty());
    QVERIFY(paymentUrl.startsWith(_backend->baseUrl() + QStringLiteral("/pay/")));
    // The code adds 15 days to the 30 of the plan, giving the 45 in total_days that the
    // subscription end is checked against further down.
    QVERIFY(sameJson(payment["referee_bonus_days"], Json(15)));
    QVERIFY(sameJson(payment["total_days"], Json(45)));
    QVERIFY(!payment.contains("referral_warning"));

    const QString statusPath = QStringLiteral("/api/payments/status/") + contractId;
    // The token is percent-encoded because characters such as + or & would change meaning in a
    // query.
    const QString query =
        QStringLiteral("?status_token=") + QString::fromLatin1(QUrl::toPercentEncoding(statusToken));
    QVERIFY(sameJson(jsonOf(call("GET", statusPath + query))["can_login"], Json(false)));

    // The browser opens the page and presses the form's button.
    const Answer page = _client->send("GET", paymentUrl);
    QCOMPARE(page.status, 200);
    // The pattern follows the page's markup literally, including attribute order, so a change to
    // the form must be matched here. It captures the action path and the hidden field t.
    static const QRegularExpression form(QStringLiteral(
        "<form method=\"post\" action=\"([^\"]+)\"><input type=\"hidden\" name=\"t\" value=\"([^\"]*)\">"));
    const QRegularExpressionMatch fields = form.match(QString::fromUtf8(page.body));
    QVERIFY2(fields.hasMatch(), page.body.constData());
    // Sent through the client directly, since call would encode the body as JSON while a browser
    // form posts URL-encoded fields.
    const Answer paid = _client->send("POST", _backend->baseUrl() + fields.captured(1),
                                      "t=" + QUrl::toPercentEncoding(fields.captured(2)),
                                      {{"Content-Type", "application/x-www-form-urlencoded"}});
    QCOMPARE(paid.status, 200);
    QVERIFY(paid.body.contains("id=\"paid\""));

    // A wrong status token gets 403 even after payment, whereas a request without one is still
    // answered.
    QCOMPARE(call("GET", statusPath + QStringLiteral("?status_token=wrong")).status, 403);
    QVERIFY(sameJson(jsonOf(call("GET", statusPath + query))["can_login"], Json(true)));
    QVERIFY(sameJson(jsonOf(call("GET", statusPath))["can_login"], Json(true)));
    QCOMPARE(call("GET", QStringLiteral("/api/payments/status/c_0000000000000000")).status, 404);

    const QString token = signIn(Unpaid, DeviceA);
    QVERIFY(!token.isEmpty());
    const qint64 until = jsonOf(call("GET", QStringLiteral("/api/auth/me"), nullptr,
                                     authHeaders(token, DeviceA)))["subscription_until"]
                             .get<qint64>();
    // The end should lie 45 days, or 3,888,000 seconds, from now. The two minutes of tolerance
    // cover the time between the payment and this check.
    QVERIFY(qAbs(until - (QDateTime::currentSecsSinceEpoch() + 45 * Day)) < 120);

    // The friend whose code was used sees the invitation.
    const QString friendToken = signIn(Paid, DeviceB);
    const Json referral =
        jsonOf(call("GET", QStringLiteral("/api/referral/me"), nullptr, authHeaders(friendToken, DeviceB)));
    QVERIFY(sameJson(referral["referral_code"], Json("PAID2024")));
    // One invitation and 15 days are exact totals, which hold because the reset cleared earlier
    // referrals. The inviter earns the same 15 days as the invited account.
    QVERIFY(sameJson(referral["invited_count"], Json(1)));
    QVERIFY(sameJson(referral["bonus_days_earned"], Json(15)));
    QVERIFY(sameJson(referral["invited"][0]["email"], Json(json::str(Unpaid))));
    QVERIFY(sameJson(referral["invited"][0]["inviter_days"], Json(15)));
    QVERIFY(!referral["rules"].get<std::string>().empty());
    const QString link = json::textOrNone(referral, "referral_link").value_or(QString());
    QVERIFY(json::textOrNone(referral, "share_text").value_or(QString()).contains(link));
    // The landing page is opened without a token, as an invited person would do it.
    const Answer landing = _client->send("GET", link);
    QCOMPARE(landing.status, 200);
    QVERIFY(landing.body.contains("PAID2024"));
}

// A code that cannot be used brings a warning and no bonus, but the payment is still created. The
// lower-case row shows that codes match regardless of case.
void TestMockBackend::referralCodeAtPayment_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<int>("bonus");
    QTest::newRow("no code") << QString() << false << 0;
    QTest::newRow("friend's code in any case") << QStringLiteral("paid2024") << false << 15;
    QTest::newRow("unknown code") << QStringLiteral("NOPE0000") << true << 0;
    QTest::newRow("own code") << QStringLiteral("FREE2024") << true << 0;
}

void TestMockBackend::referralCodeAtPayment() {
    QFETCH(QString, code);
    QFETCH(bool, warned);
    QFETCH(int, bonus);
    Json body = {{"email", json::str(Unpaid)}};
    // The "no code" row omits the field altogether, so it tests absence and not an empty code.
    if (!code.isEmpty())
        body["referral_code"] = json::str(code);
    const Json payment = jsonOf(call("POST", QStringLiteral("/api/payments/create"), body));
    QCOMPARE(payment.contains("referral_warning"), warned);
    QVERIFY(sameJson(payment["referee_bonus_days"], Json(bonus)));
    // The total follows the bonus: 30 + 15 = 45 with a valid code, 30 + 0 = 30 in the other rows.
    QVERIFY(sameJson(payment["total_days"], Json(30 + bonus)));

    // Marks the contract as paid without the browser page, which has its own test.
    control("POST", QStringLiteral("/__mock/pay"), Json{{"contract_id", payment["contract_id"]}});
    const Json state = control("GET", QStringLiteral("/__mock/state"));
    const auto& accounts = state["accounts"];
    // The bonus is checked on the inviter's account, not the payer's. In the rows without a usable
    // code it must stay at 0.
    const auto paid = std::find_if(accounts.begin(), accounts.end(),
                                   [](const Json& account) { return account["email"] == json::str(Paid); });
    QVERIFY(paid != accounts.end());
    QVERIFY(sameJson((*paid)["bonus_days_earned"], Json(bonus)));
}

// The expired row expects 200, since lack of payment is a login outcome and not a refusal. Blocked
// and bound accounts both give 403, so the answer text is what tells them apart.
void TestMockBackend::accountControls_data() {
    QTest::addColumn<QByteArray>("account");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("answerHolds");
    QTest::newRow("expired") << QByteArray(R"({"email":"late@example.com","days_left":-1})") << 200
                             << QStringLiteral("\"needs_payment\"");
    QTest::newRow("blocked") << QByteArray(R"({"email":"paid@example.com","blocked":true})") << 403
                             << QStringLiteral("заблокирован");
    QTest::newRow("bound elsewhere") << QByteArray(R"({"email":"paid@example.com","device_id":"win-X-1"})")
                                     << 403 << QStringLiteral("device_in_use");
    QTest::newRow("new admin") << QByteArray(R"({"email":"boss@example.com","days_left":3,"is_admin":true})")
                               << 200 << QStringLiteral("\"token\"");
}

void TestMockBackend::accountControls() {
    QFETCH(QByteArray, account);
    QFETCH(int, status);
    QFETCH(QString, answerHolds);
    const Json changes = Json::parse(account.toStdString());
    // control gives null on failure, so a rejected change stops the row here and not at a puzzling
    // login result.
    QVERIFY(!control("POST", QStringLiteral("/__mock/accounts"), changes).is_null());
    const Answer answer = login(json::qstr(changes["email"].get<std::string>()), DeviceA);
    QCOMPARE(answer.status, status);
    // Decoded as UTF-8 before the search because one expected text is Cyrillic.
    QVERIFY2(QString::fromUtf8(answer.body).contains(answerHolds), answer.body.constData());
}

void TestMockBackend::stateSurvivesRestart() {
    const QString token = signIn(Paid, DeviceA);
    QVERIFY(!token.isEmpty());
    const QString digest = _backend->certSha256();

    // The new process object is built before the assignment destroys the old one, so both exist
    // for a moment over the same directories, and the state must already be stored by then.
    _backend = std::make_unique<MockBackendProcess>(backendArguments());
    QVERIFY2(_backend->ready(), qPrintable(_backend->problem()));
    // The client still holds the pin taken from the first process, so a new certificate would
    // break the request below. That request then shows that both the token and the device binding
    // were kept.
    QCOMPARE(_backend->certSha256(), digest);
    QCOMPARE(call("GET", QStringLiteral("/api/auth/me"), nullptr, authHeaders(token, DeviceA)).status, 200);
}

QTEST_GUILESS_MAIN(TestMockBackend)
