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

#include <memory>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString Paid = u"paid@example.com"_s;
const QString Unpaid = u"unpaid@example.com"_s;
const QString LoginPath = u"/api/auth/login"_s;

ClientAppState::Timings shortTimings() {
    ClientAppState::Timings timings;
    timings.restoreLimit = 2s;
    timings.sessionCheckLimit = 2s;
    return timings;
}

} // namespace

class ClientAppTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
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
    void incompleteStoredSession_data();
    void incompleteStoredSession();
    void paymentAndBack();
    void signOutForgetsTheSession();
    void publicFigures_data();
    void publicFigures();
    void publicInformationWaitsForTheFirstFrame();
    void emptyLegalTextShowsADash();

private:
    // A client flow on fresh stores (or the given ones), waiting until its start has settled.
    ClientAppState& makeApp();
    bool lastLoginEmailIs(const QString& email);

    UiBackend _backend;
    MemoryKeyValueStore* _preferences = nullptr;
    MemoryKeyValueStore* _secure = nullptr;
    MemoryKeyValueStore _languageStore;
    std::unique_ptr<SessionDoubles> _session;
    std::unique_ptr<ClientAppState> _app;
};

void ClientAppTest::initTestCase() {
    QVERIFY2(_backend.start(), qPrintable(_backend.problem()));
    localeController().setServices(&_languageStore, nullptr);
}

void ClientAppTest::init() {
    QVERIFY(_backend.reset());
    testing::runToEnd(localeController().setLanguage(u"en"_s));
    _preferences = &_backend.newStore();
    _secure = &_backend.newStore();
    _session = std::make_unique<SessionDoubles>();
}

void ClientAppTest::cleanup() {
    _app.reset();
    _session.reset();
}

ClientAppState& ClientAppTest::makeApp() {
    _app = std::make_unique<ClientAppState>(_backend.client(*_preferences, *_secure), _session->mainScreens(),
                                            shortTimings());
    return *_app;
}

bool ClientAppTest::lastLoginEmailIs(const QString& email) {
    const Json requests = _backend.requestsTo(LoginPath);
    if (requests.empty())
        return false;
    return json::parse(QByteArray::fromStdString(requests.back()["body"].get<std::string>()))["email"] ==
           json::str(email);
}

void ClientAppTest::blankEmailDoesNothing() {
    QVERIFY(_backend.setAccount({{"email", "blocked@example.com"}, {"blocked", true}, {"days_left", 30}}));
    ClientAppState& app = makeApp();
    app.setEmailText(u"blocked@example.com"_s);
    testing::runToEnd(app._login());
    const QString line = app.loginMessage();
    QVERIFY(app.hasLoginMessage());
    const std::size_t sent = _backend.requestsTo(LoginPath).size();

    QSignalSpy changes(&app, &ClientAppState::changed);
    app.setEmailText(u"  \t "_s);
    app.login();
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
    QTRY_COMPARE(app.screen(), u"main"_s);

    QCOMPARE(app.email(), Paid);
    QCOMPARE(app.busy(), false);
    QVERIFY(app.mainScreen());
    QCOMPARE(app.mainScreen()->email(), Paid);
    QCOMPARE(_secure->values.value(u"vpn_lindra/auth_token"_s).isEmpty(), false);
    QCOMPARE(_preferences->values.value(u"auth_email"_s), Paid);
    QCOMPARE(_backend.requestsTo(LoginPath).size(), std::size_t(1));
    QVERIFY(lastLoginEmailIs(Paid));
}

void ClientAppTest::networkFailuresAreRetried_data() {
    QTest::addColumn<int>("failures");
    QTest::addColumn<QString>("screen");
    QTest::addColumn<int>("minimumWaitMs");
    QTest::newRow("two failures, then signed in") << 2 << u"main"_s << 1800;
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
    QVERIFY2(waited < minimumWaitMs + 1500, qPrintable(QString::number(waited)));
    QCOMPARE(_backend.requestsTo(LoginPath).size(), 2 * std::size_t(failures) + (failures < 3 ? 1 : 0));
    if (failures == 3) {
        QVERIFY(app.hasLoginMessage());
        QCOMPARE(app.loginMessage(), AppStrings::of(u"en"_s).networkError());
    } else {
        QCOMPARE(app.hasLoginMessage(), false);
        QCOMPARE(app.email(), Paid);
    }
}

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
    testing::runToEnd(localeController().setLanguage(language));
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
    QVERIFY(!_secure->values.contains(u"vpn_lindra/auth_token"_s));
}

void ClientAppTest::storedSession_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("kept");

    QTest::newRow("confirmed") << QByteArray() << Paid << u"main"_s << QString() << true;
    QTest::newRow("backend unreachable: stays on the main screen")
        << QByteArray(R"({"action":"close","count":100})") << Paid << u"main"_s << QString() << true;
    QTest::newRow("server error: stays on the main screen")
        << QByteArray(R"({"status":500,"body":"oops","count":100})") << Paid << u"main"_s << QString()
        << true;
    QTest::newRow("rejected with 401: signed out with the reason")
        << QByteArray(R"({"status":401,"json":{"detail":"Invalid token"}})") << Paid << u"signIn"_s
        << u"Invalid token"_s << false;
    QTest::newRow("device in use: signed out")
        << QByteArray(R"({"status":403,"json":{"detail":"device_in_use"}})") << Paid << u"signIn"_s
        << AppStrings::of(u"en"_s).deviceInUse() << false;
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
    const std::size_t before = _backend.requestsTo(LoginPath).size();

    ClientAppState& app = makeApp();
    // The stored session shows the main screen before the backend has answered.
    QTRY_COMPARE(app.screen(), u"main"_s);
    QTRY_VERIFY(_backend.requestsTo(LoginPath).size() > before);
    QTRY_COMPARE(app.screen(), screen);
    QTest::qWait(300);

    QCOMPARE(app.screen(), screen);
    QCOMPARE(app.hasLoginMessage(), !line.isEmpty());
    QCOMPARE(app.loginMessage(), line);
    QCOMPARE(_secure->values.contains(u"vpn_lindra/auth_token"_s), kept);
    QCOMPARE(_preferences->values.contains(u"auth_email"_s), kept);
    QCOMPARE(app.paymentEmail(), screen == u"payment"_s ? Paid : QString());
}

// Without both halves of a session the start shows the sign-in screen and asks the backend nothing
// about a session; without an e-mail it never reads the secure store.
void ClientAppTest::incompleteStoredSession_data() {
    QTest::addColumn<bool>("email");
    QTest::addColumn<bool>("token");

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
    QTRY_VERIFY(!_backend.requestsTo(u"/api/public/info"_s).empty());

    QCOMPARE(app.screen(), u"signIn"_s);
    QVERIFY(_backend.requestsTo(LoginPath).empty());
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

    app.backFromPayment();
    QCOMPARE(app.screen(), u"signIn"_s);
    QCOMPARE(app.emailText(), Unpaid);
    QCOMPARE(app.paymentEmail(), QString());

    testing::runToEnd(app._login());
    QCOMPARE(app.screen(), u"payment"_s);
    QVERIFY(_backend.setAccount({{"email", json::str(Unpaid)}, {"days_left", 30}}));
    testing::runToEnd(app._afterPaid());
    QCOMPARE(app.screen(), u"main"_s);
    QCOMPARE(app.email(), Unpaid);
    QCOMPARE(_preferences->values.value(u"auth_email"_s), Unpaid);
}

void ClientAppTest::signOutForgetsTheSession() {
    QVERIFY(_backend.signIn(*_preferences, *_secure, Paid));
    ClientAppState& app = makeApp();
    QTRY_COMPARE(app.screen(), u"main"_s);
    QPointer<VpnConnectScreenState> main = app.mainScreen();
    QVERIFY(main);

    testing::runToEnd(app._logout());

    QCOMPARE(app.screen(), u"signIn"_s);
    QCOMPARE(app.emailText(), QString());
    QCOMPARE(app.mainScreen(), nullptr);
    QVERIFY(main->disposed());
    QTRY_VERIFY(!main);
    QCOMPARE(_backend.requestsTo(u"/api/auth/logout"_s).size(), std::size_t(1));
    QVERIFY(!_secure->values.contains(u"vpn_lindra/auth_token"_s));
}

void ClientAppTest::publicFigures_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QVariant>("price");
    QTest::addColumn<int>("days");
    QTest::addColumn<QVariant>("referralDays");
    QTest::addColumn<QString>("support");

    QTest::newRow("from the backend") << QByteArray() << QVariant(qint64(90)) << 30 << QVariant(qint64(45))
                                      << u"support@vpn-lindra.example"_s;
    QTest::newRow("no public information") << QByteArray(R"({"status":500,"body":"down","count":100})")
                                           << QVariant(90) << 30 << QVariant() << QString();
    QTest::newRow("fractional price, days cut, odd fields absent")
        << QByteArray(R"({"status":200,"json":{"price_rub":99.5,"days":31.9,"support_email":7}})")
        << QVariant(99.5) << 31 << QVariant() << QString();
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
    QTRY_VERIFY(!_backend.requestsTo(u"/api/public/info"_s).empty());
    QTest::qWait(200);

    QCOMPARE(app.priceRub(), price);
    QCOMPARE(app.days(), days);
    QCOMPARE(app.referralTotalDays(), referralDays);
    QCOMPARE(app.supportEmail(), support);
}

void ClientAppTest::publicInformationWaitsForTheFirstFrame() {
    std::function<void()> held;
    _app = std::make_unique<ClientAppState>(_backend.client(*_preferences, *_secure), _session->mainScreens(),
                                            shortTimings(), [&held](std::function<void()> work) {
                                                QVERIFY(!held);
                                                held = std::move(work);
                                            });
    QTRY_VERIFY(held);
    QTest::qWait(300);
    QVERIFY(_backend.requestsTo(u"/api/public/info"_s).empty());

    held();
    QTRY_COMPARE(_backend.requestsTo(u"/api/public/info"_s).size(), std::size_t(1));
}

void ClientAppTest::emptyLegalTextShowsADash() {
    QVERIFY(_backend.addFault(u"/api/public/terms"_s, {{"status", 404}, {"body", "no"}}));
    ClientAppState& app = makeApp();
    QSignalSpy shown(&app, &ClientAppState::legalTextReady);

    testing::runToEnd(app._showLegal(u"terms"_s));
    testing::runToEnd(app._showLegal(u"privacy"_s));

    QCOMPARE(shown.count(), 2);
    QCOMPARE(shown.at(0).at(0).toString(), u"—"_s);
    QVERIFY(shown.at(1).at(0).toString().size() > 1);
}

QTEST_GUILESS_MAIN(ClientAppTest)
#include "tst_client_app.moc"
