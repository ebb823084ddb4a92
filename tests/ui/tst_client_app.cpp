// The client flow against the local backend: which screen it shows, sign-in with its retries and
// messages, the stored session at start, the public figures and the legal texts.

#include "l10n/locale_controller.h"
#include "support/test_support.h"
#include "ui/client_app.h"
#include "ui/vpn_connect_screen.h"
#include "ui_backend_fixture.h"
#include "ui_session_fixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString Paid = u"paid@example.com"_s;
const QString Unpaid = u"unpaid@example.com"_s;
const QString LoginPath = u"/api/auth/login"_s;
const QString LogoutPath = u"/api/auth/logout"_s;
const QString InfoPath = u"/api/public/info"_s;

// Shortens the two waits at the start. loginRetryPause stays at its default, which the times
// expected in networkFailuresAreRetried() rest on.
ClientAppState::Timings shortTimings() {
    ClientAppState::Timings timings;
    timings.restoreLimit = 2s;
    timings.sessionCheckLimit = 2s;
    return timings;
}

} // namespace

// Drives ClientAppState through its public calls and, where a test must know that a step has
// ended, through its coroutines (_login, _afterPaid, _logout, _showLegal) run to their end.
// Results are read from three places: the flow's properties, the values in the two memory stores,
// and the backend's request log. One backend serves the whole class and is reset before each test.
class ClientAppTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls these three by name: the first once before all tests, the other two around
    // each test function and each data row. A slot ending in _data fills the table for the test of
    // the same name.
    void initTestCase();
    void init();
    void cleanup();

    void blankEmailDoesNothing();
    void signInSendsTheTrimmedLowerCaseAddress();
    void networkFailuresAreRetried_data();
    void networkFailuresAreRetried();
    void signInOutcome_data();
    void signInOutcome();
    void storedSession_data();
    void storedSession();
    void productTimings();
    void slowSessionCheck_data();
    void slowSessionCheck();
    void incompleteStoredSession_data();
    void incompleteStoredSession();
    void paymentAndBack();
    void paidWithoutASession_data();
    void paidWithoutASession();
    void signOutForgetsTheSession();
    void signOutWhileTheCheckAnswers_data();
    void signOutWhileTheCheckAnswers();
    void publicFigures_data();
    void publicFigures();
    void publicInformationWaitsForTheFirstFrame();
    void emptyLegalTextShowsADash();
    void unreachableLegalTextShowsNothing();

private:
    // A client flow on fresh stores (or the given ones), waiting until its start has settled.
    ClientAppState& makeApp();
    bool lastLoginEmailIs(const QString& email);

    UiBackend _backend;
    // Set anew by init() for each row. A test that wants a stored session must fill them before it
    // makes the flow, because the flow looks for one when it starts.
    MemoryKeyValueStore* _preferences = nullptr;
    MemoryKeyValueStore* _secure = nullptr;
    // The process-wide locale controller is given this store's address, so it must live as long as
    // the tests change languages.
    MemoryKeyValueStore _languageStore;
    std::unique_ptr<SessionDoubles> _session;
    std::unique_ptr<ClientAppState> _app;
};

// A failure here makes Qt Test skip the test functions, so they may rely on a running backend.
void ClientAppTest::initTestCase() {
    QVERIFY2(_backend.start(), qPrintable(_backend.problem()));
    localeController().setServices(&_languageStore, nullptr);
}

// The language belongs to the process-wide controller and outlives a test; signInOutcome() leaves
// Russian or Hindi behind, and the messages compared elsewhere are English.
void ClientAppTest::init() {
    QVERIFY(_backend.reset());
    testing::runToEnd(localeController().setLanguage(u"en"_s));
    _preferences = &_backend.newStore();
    _secure = &_backend.newStore();
    _session = std::make_unique<SessionDoubles>();
}

// The flow goes before the doubles its main screens were made from.
void ClientAppTest::cleanup() {
    _app.reset();
    _session.reset();
}

// Returns as soon as the flow is constructed and does not wait for its start. Tests that depend on
// the start's effects wait for them with QTRY_ checks or for a request in the backend's log.
ClientAppState& ClientAppTest::makeApp() {
    _app = std::make_unique<ClientAppState>(_backend.client(*_preferences, *_secure), _session->mainScreens(),
                                            shortTimings());
    return *_app;
}

// The log keeps a request's body as a string that holds JSON itself, hence the second parse. False
// when no sign-in was logged.
bool ClientAppTest::lastLoginEmailIs(const QString& email) {
    const Json requests = _backend.requestsTo(LoginPath);
    if (requests.empty())
        return false;
    return json::parse(QByteArray::fromStdString(requests.back()["body"].get<std::string>()))["email"] ==
           json::str(email);
}

// A blocked account first puts a message on the screen, so that the blank attempt has something it
// could wrongly clear.
void ClientAppTest::blankEmailDoesNothing() {
    QVERIFY(_backend.setAccount({{"email", "blocked@example.com"}, {"blocked", true}, {"days_left", 30}}));
    ClientAppState& app = makeApp();
    app.setEmailText(u"blocked@example.com"_s);
    testing::runToEnd(app._login());
    const QString line = app.loginMessage();
    QVERIFY(app.hasLoginMessage());
    const std::size_t sent = _backend.requestsTo(LoginPath).size();

    // Watching starts before the blank text is set, so neither setting it nor pressing the button
    // may emit a change.
    QSignalSpy changes(&app, &ClientAppState::changed);
    app.setEmailText(u"  \t "_s);
    app.login();
    // login() returns without a result to wait for. Running the coroutine to its end as well makes
    // sure that a request, if one were sent, would be in the log by now.
    testing::runToEnd(app._login());

    QCOMPARE(changes.count(), 0);
    QCOMPARE(app.loginMessage(), line);
    QCOMPARE(app.busy(), false);
    QCOMPARE(_backend.requestsTo(LoginPath).size(), sent);
}

void ClientAppTest::signInSendsTheTrimmedLowerCaseAddress() {
    ClientAppState& app = makeApp();
    app.setEmailText(u"  Paid@Example.COM \n"_s);
    QSignalSpy changes(&app, &ClientAppState::changed);
    app.login();
    QVERIFY(app.busy());
    app.login(); // the button is disabled while busy: a second press sends nothing
    // login() only starts the work; the screen changes once the event loop has delivered the
    // backend's answer.
    QTRY_COMPARE(app.screen(), u"main"_s);

    QCOMPARE(app.email(), Paid);
    QCOMPARE(app.busy(), false);
    QVERIFY(app.mainScreen());
    QCOMPARE(app.mainScreen()->email(), Paid);
    // The session is split over the stores: the token in the secure one, the e-mail in the
    // preferences. Both keys are needed to restore it, see incompleteStoredSession().
    QCOMPARE(_secure->values.value(u"vpn_lindra/auth_token"_s).isEmpty(), false);
    QCOMPARE(_preferences->values.value(u"auth_email"_s), Paid);
    // One request for two presses: the second was dropped and not queued.
    QCOMPARE(_backend.requestsTo(LoginPath).size(), std::size_t(1));
    QVERIFY(lastLoginEmailIs(Paid));
}

void ClientAppTest::networkFailuresAreRetried_data() {
    QTest::addColumn<int>("failures");
    QTest::addColumn<QString>("screen");
    QTest::addColumn<int>("minimumWaitMs");
    // With a pause of 600 ms that doubles, the two waits between three calls add up to 600 + 1200
    // = 1800 ms.
    QTest::newRow("two failures, then signed in") << 2 << u"main"_s << 1800;
    // The same 1800 ms as above: after the third failure the flow gives up at once, without
    // another pause.
    QTest::newRow("three failures: the network line") << 3 << u"signIn"_s << 1800;
}

void ClientAppTest::networkFailuresAreRetried() {
    QFETCH(int, failures);
    QFETCH(QString, screen);
    QFETCH(int, minimumWaitMs);
    // Each sign-in call tries the backend twice (a server fault each time), then the server's
    // address on the fixed port, where nothing listens in this test: "Connection refused".
    QVERIFY(_backend.addFault(LoginPath, {{"status", 503}, {"body", "busy"}, {"count", 2 * failures}}));
    ClientAppState& app = makeApp();
    app.setEmailText(Paid);

    QElapsedTimer elapsed;
    elapsed.start();
    testing::runToEnd(app._login());
    const qint64 waited = elapsed.elapsed();

    QCOMPARE(app.screen(), screen);
    QVERIFY2(waited >= minimumWaitMs, qPrintable(QString::number(waited)));
    // The upper bound catches an extra pause or a call that hangs: both rows must end within 1800
    // + 1500 = 3300 ms.
    QVERIFY2(waited < minimumWaitMs + 1500, qPrintable(QString::number(waited)));
    // Only tries that reach the backend are logged, not those refused on the fixed port. Two
    // failures give 2 * 2 faulted requests and one that succeeds, 5 in all; three failures give 2
    // * 3 = 6 and no success.
    QCOMPARE(_backend.requestsTo(LoginPath).size(), 2 * std::size_t(failures) + (failures < 3 ? 1 : 0));
    if (failures == 3) {
        QVERIFY(app.hasLoginMessage());
        QCOMPARE(app.loginMessage(), AppStrings::of(u"en"_s).networkError());
    } else {
        QCOMPARE(app.hasLoginMessage(), false);
        QCOMPARE(app.email(), Paid);
    }
}

// An empty `fault` leaves the answer to the backend's own account data, and an empty `line` means
// that no message may show. No row ends with a session.
void ClientAppTest::signInOutcome_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("otherComputer");
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("line");

    QTest::newRow("device in use, in Russian")
        << u"ru"_s << Paid << true << QByteArray() << u"signIn"_s << AppStrings::of(u"ru"_s).deviceInUse();
    QTest::newRow("device in use, in Hindi")
        << u"hi"_s << Paid << true << QByteArray() << u"signIn"_s << AppStrings::of(u"hi"_s).deviceInUse();
    // A successful status without a token is not a sign-in. With nothing else in the answer to
    // show, the flow falls back on its general failure line.
    QTest::newRow("no token, no status, no message")
        << u"en"_s << Paid << false << QByteArray(R"({"status":200,"json":{"email":"paid@example.com"}})")
        << u"signIn"_s << AppStrings::of(u"en"_s).loginFailed();
    QTest::newRow("the backend's message")
        << u"en"_s << Paid << false
        << QByteArray(R"({"status":200,"json":{"status":"wait","message":"Try later"}})") << u"signIn"_s
        << u"Try later"_s;
    QTest::newRow("the backend's reason")
        << u"en"_s << Paid << false
        << QByteArray(R"({"status":403,"json":{"detail":"Аккаунт заблокирован"}})") << u"signIn"_s
        << u"Аккаунт заблокирован"_s;
    QTest::newRow("needs payment") << u"en"_s << Unpaid << false << QByteArray() << u"payment"_s << QString();
}

void ClientAppTest::signInOutcome() {
    QFETCH(QString, language);
    QFETCH(QString, email);
    QFETCH(bool, otherComputer);
    QFETCH(QByteArray, fault);
    QFETCH(QString, screen);
    QFETCH(QString, line);
    // The language is set before the sign-in, as the expected line is the text of that language.
    testing::runToEnd(localeController().setLanguage(language));
    // Ties the account to another device id, which makes the backend refuse this computer.
    if (otherComputer)
        QVERIFY(_backend.setAccount({{"email", json::str(email)}, {"device_id", "win-another-computer"}}));
    if (!fault.isEmpty())
        QVERIFY(_backend.addFault(LoginPath, json::parse(fault)));
    ClientAppState& app = makeApp();
    app.setEmailText(email);

    testing::runToEnd(app._login());

    QCOMPARE(app.screen(), screen);
    QCOMPARE(app.hasLoginMessage(), !line.isEmpty());
    QCOMPARE(app.loginMessage(), line);
    QCOMPARE(app.busy(), false);
    QCOMPARE(app.paymentEmail(), screen == u"payment"_s ? email : QString());
    // Holds for each row: a token is stored only after a sign-in that gave a session.
    QVERIFY(!_secure->values.contains(u"vpn_lindra/auth_token"_s));
}

// `kept` tells whether the token and the e-mail are still stored afterwards. Only a clear
// rejection or an ended subscription may remove them; a backend that is down or failing must not
// sign the user out.
void ClientAppTest::storedSession_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("kept");

    QTest::newRow("confirmed") << QByteArray() << Paid << u"main"_s << QString() << true;
    // A count of 100 is far more than the check's tries, so the backend does not recover within
    // the row.
    QTest::newRow("backend unreachable: stays on the main screen")
        << QByteArray(R"({"action":"close","count":100})") << Paid << u"main"_s << QString() << true;
    QTest::newRow("server error: stays on the main screen")
        << QByteArray(R"({"status":500,"body":"oops","count":100})") << Paid << u"main"_s << QString()
        << true;
    QTest::newRow("rejected with 401: signed out with the reason")
        << QByteArray(R"({"status":401,"json":{"detail":"Invalid token"}})") << Paid << u"signIn"_s
        << u"Invalid token"_s << false;
    // The backend's code word is not shown as it is: the user gets the translated line for it.
    QTest::newRow("device in use: signed out")
        << QByteArray(R"({"status":403,"json":{"detail":"device_in_use"}})") << Paid << u"signIn"_s
        << AppStrings::of(u"en"_s).deviceInUse() << false;
    // Each reason below holds one rejection marker and no other; the last refusal holds none.
    QTest::newRow("rejected naming 401: every \"Exception: \" removed")
        << QByteArray(R"({"status":401,"json":{"detail":"Exception: HTTP 401"}})") << Paid << u"signIn"_s
        << u"HTTP 401"_s << false;
    QTest::newRow("rejected naming 403") << QByteArray(R"({"status":403,"json":{"detail":"HTTP 403"}})")
                                         << Paid << u"signIn"_s << u"HTTP 403"_s << false;
    QTest::newRow("account blocked") << QByteArray(
                                            R"({"status":403,"json":{"detail":"Аккаунт заблокирован"}})")
                                     << Paid << u"signIn"_s << u"Аккаунт заблокирован"_s << false;
    QTest::newRow("token revoked") << QByteArray(R"({"status":401,"json":{"detail":"Token revoked"}})")
                                   << Paid << u"signIn"_s << u"Token revoked"_s << false;
    QTest::newRow("device pin mismatch")
        << QByteArray(R"({"status":403,"json":{"detail":"Device pin mismatch"}})") << Paid << u"signIn"_s
        << u"Device pin mismatch"_s << false;
    // The counterpart of the rows above: a refusal alone is not enough to end the session, its
    // status or reason must mark it as a rejection.
    QTest::newRow("refused without a rejection marker: stays on the main screen")
        << QByteArray(R"({"status":400,"json":{"detail":"Bad request"}})") << Paid << u"main"_s << QString()
        << true;
    // The e-mail is only a switch here. The stored session is that of Paid in each row, and this
    // one takes the days from that account.
    QTest::newRow("subscription ended: payment")
        << QByteArray() << Unpaid << u"payment"_s << QString() << false;
}

void ClientAppTest::storedSession() {
    QFETCH(QByteArray, fault);
    QFETCH(QString, email);
    QFETCH(QString, screen);
    QFETCH(QString, line);
    QFETCH(bool, kept);
    QVERIFY(_backend.signIn(*_preferences, *_secure, Paid));
    if (email == Unpaid)
        QVERIFY(_backend.setAccount({{"email", json::str(Paid)}, {"days_left", 0}}));
    if (!fault.isEmpty())
        QVERIFY(_backend.addFault(LoginPath, json::parse(fault)));
    // Counted after the set-up, so sign-ins made while preparing the session are not mistaken for
    // the start's check.
    const std::size_t before = _backend.requestsTo(LoginPath).size();

    ClientAppState& app = makeApp();
    // The stored session shows the main screen before the backend has answered.
    QTRY_COMPARE(app.screen(), u"main"_s);
    QTRY_VERIFY(_backend.requestsTo(LoginPath).size() > before);
    // For rows that stay on the main screen this passes at once, perhaps before the answer has
    // arrived. The pause that follows gives the answer time to act, and the screen is then
    // compared again.
    QTRY_COMPARE(app.screen(), screen);
    QTest::qWait(300);

    QCOMPARE(app.screen(), screen);
    QCOMPARE(app.hasLoginMessage(), !line.isEmpty());
    QCOMPARE(app.loginMessage(), line);
    QCOMPARE(_secure->values.contains(u"vpn_lindra/auth_token"_s), kept);
    QCOMPARE(_preferences->values.contains(u"auth_email"_s), kept);
    // The payment is for the e-mail of the stored session, hence Paid and not the row's own
    // address.
    QCOMPARE(app.paymentEmail(), screen == u"payment"_s ? Paid : QString());
}

// The application's start uses these.
void ClientAppTest::productTimings() {
    const ClientAppState::Timings timings{};
    QCOMPARE(timings.restoreLimit, std::chrono::milliseconds(5s));
    QCOMPARE(timings.sessionCheckLimit, std::chrono::milliseconds(8s));
    // The waits expected in networkFailuresAreRetried() follow from this value; change them
    // together.
    QCOMPARE(timings.loginRetryPause, std::chrono::milliseconds(600ms));
}

// A stored session whose check the backend answers late with a rejection: the start stops waiting
// at the restore limit and fetches the public information while the answer is still outstanding.
// Within the check's own limit the rejection still signs the user out; after it, the answer is
// dropped and the user stays signed in, offline.
void ClientAppTest::slowSessionCheck_data() {
    QTest::addColumn<int>("checkLimitMs");
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("line");

    // The answer comes after 1200 ms, well before 3000 ms, though the start stopped waiting for it
    // at 300 ms.
    QTest::newRow("rejection within the check's limit: signed out")
        << 3000 << u"signIn"_s << u"Invalid token"_s;
    // The check is given up at 700 ms, 500 ms before the answer comes.
    QTest::newRow("rejection after the check's limit: ignored") << 700 << u"main"_s << QString();
}

// The limits are chosen around the answer's delay: restore 300 ms, then the short check limit 700
// ms, the answer 1200 ms, the long check limit 3000 ms. Keep this order when changing a number, or
// a row no longer tests its case.
void ClientAppTest::slowSessionCheck() {
    QFETCH(int, checkLimitMs);
    QFETCH(QString, screen);
    QFETCH(QString, line);
    constexpr qint64 RestoreLimitMs = 300;
    constexpr qint64 AnswerDelayMs = 1200;
    ClientAppState::Timings timings;
    timings.restoreLimit = std::chrono::milliseconds(RestoreLimitMs);
    timings.sessionCheckLimit = std::chrono::milliseconds(checkLimitMs);
    QVERIFY(_backend.signIn(*_preferences, *_secure, Paid));
    Json rejection = json::parse(R"({"status":401,"json":{"detail":"Invalid token"}})"_ba);
    rejection["delay_ms"] = AnswerDelayMs;
    QVERIFY(_backend.addFault(LoginPath, rejection));
    const std::size_t before = _backend.requestsTo(LoginPath).size();

    // Started before the flow is made, since the flow's own limits run from its construction.
    QElapsedTimer elapsed;
    elapsed.start();
    _app = std::make_unique<ClientAppState>(_backend.client(*_preferences, *_secure), _session->mainScreens(),
                                            timings);
    ClientAppState& app = *_app;
    QTRY_VERIFY(!_backend.requestsTo(InfoPath).empty());
    const qint64 infoAfter = elapsed.elapsed();
    // The request for the public information marks the moment the start moved on: not before the
    // restore limit, and still ahead of the late answer. At that point the user sees the main
    // screen without a message.
    QVERIFY2(infoAfter >= RestoreLimitMs, qPrintable(QString::number(infoAfter)));
    QVERIFY2(infoAfter < AnswerDelayMs, qPrintable(QString::number(infoAfter)));
    QCOMPARE(app.screen(), u"main"_s);
    QCOMPARE(app.hasLoginMessage(), false);

    // Past the backend's late answer.
    QTest::qWait(int(std::max<qint64>(0, AnswerDelayMs + 400 - elapsed.elapsed())));
    // The wait above ends about 1600 ms after the start, 400 ms past the answer; max() keeps it
    // from going negative on a slow machine.
    QTRY_COMPARE(app.screen(), screen);
    QCOMPARE(app.hasLoginMessage(), !line.isEmpty());
    QCOMPARE(app.loginMessage(), line);
    QCOMPARE(app.email(), line.isEmpty() ? Paid : QString());
    const bool kept = line.isEmpty();
    QCOMPARE(_secure->values.contains(u"vpn_lindra/auth_token"_s), kept);
    QCOMPARE(_preferences->values.contains(u"auth_email"_s), kept);
    // One check in all: neither the passed limit nor the late answer leads to a second try.
    QCOMPARE(_backend.requestsTo(LoginPath).size(), before + 1);
    QCOMPARE(_backend.requestsTo(InfoPath).size(), std::size_t(1));
}

// Without both halves of a session the start shows the sign-in screen and asks the backend nothing
// about a session; without an e-mail it never reads the secure store.
void ClientAppTest::incompleteStoredSession_data() {
    QTest::addColumn<bool>("email");
    QTest::addColumn<bool>("token");

    // The row with both halves is missing on purpose: storedSession() covers it.
    QTest::newRow("nothing stored") << false << false;
    QTest::newRow("token without an e-mail") << false << true;
    QTest::newRow("e-mail without a token") << true << false;
}

void ClientAppTest::incompleteStoredSession() {
    QFETCH(bool, email);
    QFETCH(bool, token);
    if (email)
        _preferences->values.insert(u"auth_email"_s, Paid);
    if (token)
        _secure->values.insert(u"vpn_lindra/auth_token"_s, u"stored-token"_s);

    ClientAppState& app = makeApp();
    // The public information is fetched after the session step, so its request shows that the
    // start has finished with the stores. Only then do the absence of a sign-in request and the
    // number of reads mean anything.
    QTRY_VERIFY(!_backend.requestsTo(u"/api/public/info"_s).empty());

    QCOMPARE(app.screen(), u"signIn"_s);
    QVERIFY(_backend.requestsTo(LoginPath).empty());
    // The e-mail is looked up first, and without it the start stops there. This spares the user an
    // access to the secure store that could not lead to a session.
    if (!email)
        QCOMPARE(_secure->reads, 0);
    else
        QVERIFY(_secure->reads > 0);
}

void ClientAppTest::paymentAndBack() {
    ClientAppState& app = makeApp();
    app.setEmailText(Unpaid);
    testing::runToEnd(app._login());
    QCOMPARE(app.screen(), u"payment"_s);

    // Going back drops the payment but keeps the address in the field, so the next sign-in needs
    // no typing.
    app.backFromPayment();
    QCOMPARE(app.screen(), u"signIn"_s);
    QCOMPARE(app.emailText(), Unpaid);
    QCOMPARE(app.paymentEmail(), QString());

    testing::runToEnd(app._login());
    QCOMPARE(app.screen(), u"payment"_s);
    // Stands for the payment: the account has days again, so the sign-in made by _afterPaid() now
    // gets a session.
    QVERIFY(_backend.setAccount({{"email", json::str(Unpaid)}, {"days_left", 30}}));
    testing::runToEnd(app._afterPaid());
    QCOMPARE(app.screen(), u"main"_s);
    QCOMPARE(app.email(), Unpaid);
    QCOMPARE(_preferences->values.value(u"auth_email"_s), Unpaid);
}

// A payment confirmed by the payment screen that does not give a session: one sign-in call for the
// payment's e-mail, then the sign-in screen with a line; only a session ends the payment.
void ClientAppTest::paidWithoutASession_data() {
    // Each answer lacks a token, and `line` is what the sign-in screen must then say.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("line");

    QTest::newRow("no token: the backend's message")
        << QByteArray(R"({"status":200,"json":{"status":"needs_payment","message":"Payment not received"}})")
        << u"Payment not received"_s;
    // An ordinary sign-in with this status opens the payment screen. After a confirmed payment
    // that would send the user round in a circle, so the failure line is shown.
    QTest::newRow("no token, no message: not the payment screen again")
        << QByteArray(R"({"status":200,"json":{"status":"needs_payment"}})")
        << AppStrings::of(u"en"_s).loginFailed();
    // The prefix is removed in the middle of the text as well, while "Error: " in front of it
    // stays.
    QTest::newRow("refused: every \"Exception: \" removed, nothing else")
        << QByteArray(R"({"status":403,"json":{"detail":"Error: Exception: payment not confirmed"}})")
        << u"Error: payment not confirmed"_s;
}

void ClientAppTest::paidWithoutASession() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, line);
    ClientAppState& app = makeApp();
    app.setEmailText(Unpaid);
    testing::runToEnd(app._login());
    QCOMPARE(app.screen(), u"payment"_s);
    // Scripted only after the first sign-in, which had to reach the payment screen with the
    // backend's own answer. The fault then meets the call made by _afterPaid().
    QVERIFY(_backend.addFault(LoginPath, json::parse(answer)));
    const std::size_t before = _backend.requestsTo(LoginPath).size();

    testing::runToEnd(app._afterPaid());

    QCOMPARE(app.screen(), u"signIn"_s);
    QCOMPARE(app.needsPayment(), false);
    QCOMPARE(app.busy(), false);
    QVERIFY(app.hasLoginMessage());
    QCOMPARE(app.loginMessage(), line);
    QCOMPARE(app.email(), QString());
    // The payment's address stays although the payment screen is gone, unlike after
    // backFromPayment(), which clears it.
    QCOMPARE(app.paymentEmail(), Unpaid);
    // Exactly one more request, made for the payment's address: a failure here is not retried.
    QCOMPARE(_backend.requestsTo(LoginPath).size(), before + 1);
    QVERIFY(lastLoginEmailIs(Unpaid));
    QVERIFY(!_secure->values.contains(u"vpn_lindra/auth_token"_s));
}

void ClientAppTest::signOutForgetsTheSession() {
    QVERIFY(_backend.signIn(*_preferences, *_secure, Paid));
    ClientAppState& app = makeApp();
    QTRY_COMPARE(app.screen(), u"main"_s);
    // A QPointer turns null when its object is deleted, which lets the test tell a disposed screen
    // from a deleted one.
    QPointer<VpnConnectScreenState> main = app.mainScreen();
    QVERIFY(main);

    testing::runToEnd(app._logout());

    QCOMPARE(app.screen(), u"signIn"_s);
    QCOMPARE(app.emailText(), QString());
    QCOMPARE(app.mainScreen(), nullptr);
    // Sign-out disposes of the main screen at once but deletes it later, from the event loop. So
    // the object can still be asked here, and the next check has to wait for it to go.
    QVERIFY(main->disposed());
    QTRY_VERIFY(!main);
    QCOMPARE(_backend.requestsTo(u"/api/auth/logout"_s).size(), std::size_t(1));
    QVERIFY(!_secure->values.contains(u"vpn_lindra/auth_token"_s));
}

// The user signs out of a restored session while the backend is still taking the sign-out, and the
// start's check answers in between: the sign-in screen follows, with the check's line kept and the
// payment it asked for dropped.
void ClientAppTest::signOutWhileTheCheckAnswers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("between");
    QTest::addColumn<QString>("line");

    // The check answers after 300 ms and the sign-out after 1500 ms, which leaves over a second in
    // which the screen in `between` can be seen.
    QTest::newRow("the check asks for a payment")
        << QByteArray(R"({"status":200,"json":{"status":"needs_payment"},"delay_ms":300})") << u"payment"_s
        << QString();
    QTest::newRow("the check rejects the session")
        << QByteArray(R"({"status":401,"json":{"detail":"Session revoked"},"delay_ms":300})") << u"signIn"_s
        << u"Session revoked"_s;
}

void ClientAppTest::signOutWhileTheCheckAnswers() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, between);
    QFETCH(QString, line);
    QVERIFY(_backend.signIn(*_preferences, *_secure, Paid));
    QVERIFY(_backend.addFault(LoginPath, json::parse(answer)));
    QVERIFY(_backend.addFault(LogoutPath,
                              json::parse(R"({"status":200,"json":{"ok":true},"delay_ms":1500})"_ba)));
    ClientAppState& app = makeApp();
    QTRY_COMPARE(app.screen(), u"main"_s);

    // A QCoro task starts running when it is called, so the sign-out is under way while the test
    // goes on. It is kept in a variable to be run to its end further down.
    QCoro::Task<> signingOut = app._logout();
    // The check's answer takes effect while the sign-out is still waiting for its own.
    QTRY_COMPARE(app.screen(), between);
    QCOMPARE(app.loginMessage(), line);
    testing::runToEnd(std::move(signingOut));

    QCOMPARE(app.screen(), u"signIn"_s);
    // In the first row the check had set these; the end of the sign-out must clear them, or the
    // payment screen would stay for a user who has left.
    QCOMPARE(app.needsPayment(), false);
    QCOMPARE(app.paymentEmail(), QString());
    QCOMPARE(app.email(), QString());
    QCOMPARE(app.hasLoginMessage(), !line.isEmpty());
    QCOMPARE(app.loginMessage(), line);
    QCOMPARE(_backend.requestsTo(LogoutPath).size(), std::size_t(1));
    QVERIFY(!_secure->values.contains(u"vpn_lindra/auth_token"_s));
}

// The price is a QVariant because it may be whole or fractional, and an invalid QVariant stands
// for a figure that is absent.
void ClientAppTest::publicFigures_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QVariant>("price");
    QTest::addColumn<int>("days");
    QTest::addColumn<QVariant>("referralDays");
    QTest::addColumn<QString>("support");

    QTest::newRow("from the backend") << QByteArray() << QVariant(qint64(90)) << 30 << QVariant(qint64(45))
                                      << u"support@vpn-lindra.example"_s;
    // Without an answer the flow uses its own defaults, 90 and 30, while the referral days and the
    // support address stay empty.
    QTest::newRow("no public information") << QByteArray(R"({"status":500,"body":"down","count":100})")
                                           << QVariant(90) << 30 << QVariant() << QString();
    // The price keeps its fraction, the days are cut and not rounded (31.9 gives 31), and a
    // support address that is a number counts as missing.
    QTest::newRow("fractional price, days cut, odd fields absent")
        << QByteArray(R"({"status":200,"json":{"price_rub":99.5,"days":31.9,"support_email":7}})")
        << QVariant(99.5) << 31 << QVariant() << QString();
    // Text is not converted: "x" for the days falls back to 30, and the price to its default as
    // well.
    QTest::newRow("price that is not a number")
        << QByteArray(R"({"status":200,"json":{"price_rub":"90","days":"x"}})") << QVariant(90) << 30
        << QVariant() << QString();
}

void ClientAppTest::publicFigures() {
    QFETCH(QByteArray, fault);
    QFETCH(QVariant, price);
    QFETCH(int, days);
    QFETCH(QVariant, referralDays);
    QFETCH(QString, support);
    if (!fault.isEmpty())
        QVERIFY(_backend.addFault(u"/api/public/info"_s, json::parse(fault)));
    ClientAppState& app = makeApp();
    // The log only shows that the request arrived. The short wait after it lets the answer reach
    // the flow before the figures are read.
    QTRY_VERIFY(!_backend.requestsTo(u"/api/public/info"_s).empty());
    QTest::qWait(200);

    QCOMPARE(app.priceRub(), price);
    QCOMPARE(app.days(), days);
    QCOMPARE(app.referralTotalDays(), referralDays);
    QCOMPARE(app.supportEmail(), support);
}

void ClientAppTest::publicInformationWaitsForTheFirstFrame() {
    // Takes the place of a first frame: the flow hands its work to the function below, which keeps
    // it until the test runs it.
    std::function<void()> held;
    _app = std::make_unique<ClientAppState>(_backend.client(*_preferences, *_secure), _session->mainScreens(),
                                            shortTimings(), [&held](std::function<void()> work) {
                                                // The flow may hand over its work only once.
                                                QVERIFY(!held);
                                                held = std::move(work);
                                            });
    QTRY_VERIFY(held);
    // Long enough for a request to show up in the log if the flow did not wait for the work to be
    // run.
    QTest::qWait(300);
    QVERIFY(_backend.requestsTo(u"/api/public/info"_s).empty());

    held();
    QTRY_COMPARE(_backend.requestsTo(u"/api/public/info"_s).size(), std::size_t(1));
}

void ClientAppTest::emptyLegalTextShowsADash() {
    QVERIFY(_backend.addFault(u"/api/public/terms"_s, {{"status", 404}, {"body", "no"}}));
    ClientAppState& app = makeApp();
    QSignalSpy shown(&app, &ClientAppState::legalTextReady);

    // Run one after the other, so that signal 0 belongs to the terms and signal 1 to the privacy
    // text.
    testing::runToEnd(app._showLegal(u"terms"_s));
    testing::runToEnd(app._showLegal(u"privacy"_s));

    QCOMPARE(shown.count(), 2);
    QCOMPARE(shown.at(0).at(0).toString(), u"—"_s);
    // The privacy text has no fault scripted. More than one character means that real text came
    // through and not the dash.
    QVERIFY(shown.at(1).at(0).toString().size() > 1);
}

// No dialog when the text cannot be fetched at all.
void ClientAppTest::unreachableLegalTextShowsNothing() {
    // The connection is closed without an answer, more often than the client tries. This differs
    // from the 404 above, which is an answer and shows the dash.
    QVERIFY(_backend.addFault(u"/api/public/terms"_s, {{"action", "close"}, {"count", 100}}));
    ClientAppState& app = makeApp();
    QSignalSpy shown(&app, &ClientAppState::legalTextReady);

    testing::runToEnd(app._showLegal(u"terms"_s));

    // Shows that the text was really asked for, so the missing signal comes from the failed fetch.
    QVERIFY(!_backend.requestsTo(u"/api/public/terms"_s).empty());
    QCOMPARE(shown.count(), 0);
}

// The flow is tested without windows, so a QCoreApplication is enough; its event loop drives the
// coroutines and the QTRY_ waits.
QTEST_GUILESS_MAIN(ClientAppTest)
#include "tst_client_app.moc"
