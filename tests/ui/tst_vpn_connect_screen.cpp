// The main screen's state against the local backend, with the real session service over a scripted
// engine: the subscription pill and the menu's rules, the power button's busy guard and its failure
// lines, the sign-out a rejected session turns into, and the disconnect before a sign-out.

#include "common/async.h"
#include "l10n/locale_controller.h"
#include "support/test_support.h"
#include "ui/vpn_connect_screen.h"
#include "ui_backend_fixture.h"
#include "ui_session_fixture.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString Paid = u"paid@example.com"_s;
// The backend's faults and its request counts are both kept by path, so one name serves to script
// an answer and to count how often it was asked for.
const QString MePath = u"/api/auth/me"_s;
const QString LinkPath = u"/api/vpn/config"_s;
// 2026-03-05 00:00:00 UTC.
constexpr qint64 FifthOfMarch2026 = 1772668800;

} // namespace

// Each test scripts the backend, the engine or the stores, builds a screen with makeScreen and
// drives it through the power button, the menu or the application state. Results are read from the
// screen's properties, the engine's call list, the backend's request counts, the stores and the
// lines printed to standard output. The session is signed in before every test. A screen starts
// loading its profile by itself, so tests that depend on the profile or its error wait for it
// before they go on.
class VpnConnectScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void productProfileLimit();
    void lifecycle_data();
    void lifecycle();
    void profilePillAndMenu_data();
    void profilePillAndMenu();
    void profileFailure_data();
    void profileFailure();
    void connectOutcome_data();
    void connectOutcome();
    void pressWhileBusyDoesNothing();
    void pressWhileConnectedDisconnects();
    void connectUsesTheCachedLinkFirst();
    void rejectedLinkSignsOut_data();
    void rejectedLinkSignsOut();
    void signOutThatFailsStillEndsThePress();
    void connectedReportClearsTheLine();
    void signOutWhileConnectedDisconnectsFirst();
    void cancelSubscription_data();
    void cancelSubscription();
    void cancelIsAskedOnceAtATime();
    void endingTheScreenTearsTheVpnDown();

private:
    // The reference is good until the next makeScreen or until _screen is reset.
    VpnConnectScreenState& makeScreen();
    // The sign-out callback: notes what the engine had been asked and the last report's state.
    QCoro::Task<> recordLogout();

    UiBackend _backend;
    MemoryKeyValueStore _languageStore;
    // Owned by the backend and replaced in init, so values put into the stores by one test do not
    // reach the next.
    MemoryKeyValueStore* _preferences = nullptr;
    MemoryKeyValueStore* _secure = nullptr;
    std::unique_ptr<SessionDoubles> _session;
    // Counts how often the screen asked to be signed out; the tests expect it to stay at zero when
    // forgetting the session fails.
    int _logouts = 0;
    // What the sign-out callback saw when it ran: the engine's calls and the last report's state.
    QStringList _callsAtLogout;
    QString _stateAtLogout;
    // Declared last, so it would also be destroyed first, before the session doubles and the
    // stores it works with.
    std::unique_ptr<VpnConnectScreenState> _screen;
};

void VpnConnectScreenTest::initTestCase() {
    // East of UTC, so that the start of a UTC day is the same local date.
    qputenv("TZ", "Asia/Kolkata");
    QVERIFY2(_backend.start(), qPrintable(_backend.problem()));
    localeController().setServices(&_languageStore, nullptr);
}

// The backend is reset before the sign-in, as the reset would otherwise act on the session just
// made. The sign-in fills the two new stores, and the screen then finds the user there.
void VpnConnectScreenTest::init() {
    QVERIFY(_backend.reset());
    testing::runToEnd(localeController().setLanguage(u"en"_s));
    _preferences = &_backend.newStore();
    _secure = &_backend.newStore();
    QVERIFY(_backend.signIn(*_preferences, *_secure, Paid));
    _session = std::make_unique<SessionDoubles>();
    _logouts = 0;
    _callsAtLogout.clear();
    _stateAtLogout.clear();
}

// The screen goes first because ending it starts a teardown in the service, which still needs the
// session doubles. The wait lets the deferred deletion run before they go too.
void VpnConnectScreenTest::cleanup() {
    _screen.reset();
    QTest::qWait(50); // the service is released with deleteLater
    _session.reset();
}

VpnConnectScreenState& VpnConnectScreenTest::makeScreen() {
    VpnConnectScreenTimings timings;
    // A short limit lets the time-out row finish quickly; the product's own value is checked
    // separately in productProfileLimit.
    timings.profileLimit = 2s;
    auto onLogout = [this]() -> QCoro::Task<> {
        ++_logouts;
        // Copied while the callback runs, so a test can tell that the disconnect came before the
        // sign-out and not after it. The state is read only if the screen is already in place.
        _callsAtLogout = _session->script->calls;
        _stateAtLogout = _screen ? _screen->status().state() : QString();
        co_return;
    };
    _screen = std::make_unique<VpnConnectScreenState>(Paid, _backend.client(*_preferences, *_secure),
                                                      onLogout, _session->services(), timings);
    return *_screen;
}

QCoro::Task<> VpnConnectScreenTest::recordLogout() {
    ++_logouts;
    _callsAtLogout = _session->script->calls;
    _stateAtLogout = _screen ? _screen->status().state() : QString();
    co_return;
}

// The other tests set their own limit, so a changed default would go unnoticed without this check.
void VpnConnectScreenTest::productProfileLimit() {
    QCOMPARE(VpnConnectScreenTimings().profileLimit, 8000ms);
}

// Only the active state counts as being in front; inactive, hidden and suspended all lead to the
// same paused line.
void VpnConnectScreenTest::lifecycle_data() {
    QTest::addColumn<Qt::ApplicationState>("state");
    QTest::addColumn<QString>("line");
    QTest::newRow("active: resumed") << Qt::ApplicationActive << u"VPN_APP_RESUMED generation=0\n"_s;
    QTest::newRow("inactive") << Qt::ApplicationInactive << u"VPN_APP_PAUSED generation=0\n"_s;
    QTest::newRow("hidden") << Qt::ApplicationHidden << u"VPN_APP_PAUSED generation=0\n"_s;
    QTest::newRow("suspended") << Qt::ApplicationSuspended << u"VPN_APP_PAUSED generation=0\n"_s;
}

// The service hears whether the application is in front: at the start (a state the toolkit does not
// know counts as in front), then on every change, until the screen ends.
void VpnConnectScreenTest::lifecycle() {
    QFETCH(Qt::ApplicationState, state);
    QFETCH(QString, line);
    QString log;
    {
        // The capture begins before the screen is built, so the line printed at its start is part
        // of the text. It is read before the block ends the capture.
        testing::StdoutCapture output;
        VpnConnectScreenState& screen = makeScreen();
        screen.onLifecycleChange(state);
        log = output.text();
    }
    // The generation is 0 because nothing has been connected yet. In the active row the same line
    // is expected twice: a state that repeats is still passed on.
    QCOMPARE(log, u"VPN_APP_RESUMED generation=0\n"_s + line);

    // The object stays alive after dispose, so the call below is valid, but it must no longer
    // print anything.
    _screen->dispose();
    {
        testing::StdoutCapture output;
        _screen->onLifecycleChange(state);
        log = output.text();
    }
    QCOMPARE(log, QString());
}

// Each row is a profile as the backend sends it, with the pill text it should give and whether the
// cancel entry is offered. A missing or unusable end date shows a dash and does not count as a
// failed profile, so the entry stays available.
void VpnConnectScreenTest::profilePillAndMenu_data() {
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QString>("pill");
    QTest::addColumn<bool>("canCancel");

    const AppStrings en = AppStrings::of(u"en"_s);
    const QByteArray until = QByteArray::number(FifthOfMarch2026);
    QTest::newRow("active") << QByteArray(R"({"subscription_until":)" + until + "}") << false
                            << en.activeUntil() + u": 05.03.2026"_s << true;
    QTest::newRow("cancelled: orange pill, no cancel entry")
        << QByteArray(R"({"subscription_until":)" + until + R"(,"cancel_at_period_end":true})") << true
        << en.cancelledUntil() + u" 05.03.2026"_s << false;
    // 1772668800.75 is cut to 1772668800, which is still 5 March.
    QTest::newRow("fractional seconds are cut") << QByteArray(R"({"subscription_until":)" + until + ".75}")
                                                << false << en.activeUntil() + u": 05.03.2026"_s << true;
    QTest::newRow("administrator: no cancel entry")
        << QByteArray(R"({"subscription_until":)" + until + R"(,"is_admin":true})") << false
        << en.activeUntil() + u": 05.03.2026"_s << false;
    QTest::newRow("no end date") << QByteArray(R"({"email":"paid@example.com"})") << false
                                 << en.activeUntil() + u": —"_s << true;
    QTest::newRow("an end date that is not a number")
        << QByteArray(R"({"subscription_until":"soon"})") << false << en.activeUntil() + u": —"_s << true;
    // The value is a valid JSON number but far beyond any date, so it has to be caught before it
    // is turned into one.
    QTest::newRow("an end date no date can hold")
        << QByteArray(R"({"subscription_until":1e300})") << false << en.activeUntil() + u": —"_s << true;
    // 20:00 UTC on the 4th is half past one on the 5th here: the date is the local one.
    QTest::newRow("late in the UTC day: the local date")
        << QByteArray(R"({"subscription_until":)" + QByteArray::number(FifthOfMarch2026 - qint64(4) * 3600) +
                      "}")
        << false << en.activeUntil() + u": 05.03.2026"_s << true;
}

void VpnConnectScreenTest::profilePillAndMenu() {
    QFETCH(QByteArray, profile);
    QFETCH(bool, cancelled);
    QFETCH(QString, pill);
    QFETCH(bool, canCancel);
    Json script = {{"status", 200}};
    script["json"] = json::parse(profile);
    // The scripted answer takes the place of the backend's own profile and must be in place before
    // the screen is built, since the screen asks for it straight away.
    QVERIFY(_backend.addFault(MePath, script));

    VpnConnectScreenState& screen = makeScreen();
    QTRY_VERIFY(screen.hasProfile());

    QCOMPARE(screen.cancelled(), cancelled);
    QCOMPARE(screen.pillText(), pill);
    QCOMPARE(screen.canCancel(), canCancel);
    QCOMPARE(screen.hasError(), false);
    // Choosing the cancel entry asks only where the menu offers it.
    QSignalSpy asked(&screen, &VpnConnectScreenState::cancelConfirmRequested);
    // The count of unfinished asynchronous work is noted before the question is asked. A question
    // that is open adds to it, so returning to this number shows that the answer really ended the
    // wait.
    const int running = async::unfinishedWork();
    screen.chooseMenu(u"cancel"_s);
    QCOMPARE(asked.count(), canCancel ? 1 : 0);
    // Where no question was asked, this answer has nothing to end and must do no harm.
    screen.answerCancel(false);
    // The question ends with its answer, before the screen does.
    QTRY_COMPARE(async::unfinishedWork(), running);
    // The pill follows the language.
    testing::runToEnd(localeController().setLanguage(u"ru"_s));
    // No new profile is loaded after the language change; the pill text is made anew from the one
    // already held.
    QVERIFY(screen.pillText().startsWith(cancelled ? AppStrings::of(u"ru"_s).cancelledUntil()
                                                   : AppStrings::of(u"ru"_s).activeUntil()));
}

void VpnConnectScreenTest::profileFailure_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("logouts");

    QTest::newRow("server error") << QByteArray(R"({"status":400,"json":{"detail":"Profile unavailable"}})")
                                  << u"Profile unavailable"_s << 0;
    // The answer takes 3000 ms against the limit of 2000 ms set in makeScreen. The empty line
    // marks this row as the time-out, whose text is compared only by its beginning.
    QTest::newRow("time-out") << QByteArray(R"({"delay_ms":3000})") << QString() << 0;
    // A rejected token is the one failure here that also signs the user out.
    QTest::newRow("token rejected: signed out")
        << QByteArray(R"({"status":401,"json":{"detail":"Invalid token"}})") << u"Invalid token"_s << 1;
}

void VpnConnectScreenTest::profileFailure() {
    QFETCH(QByteArray, fault);
    QFETCH(QString, line);
    QFETCH(int, logouts);
    QVERIFY(_backend.addFault(MePath, json::parse(fault)));

    VpnConnectScreenState& screen = makeScreen();
    // The wait has to be longer than the profile limit of 2 s, or the time-out row would give up
    // too early.
    QTRY_VERIFY_WITH_TIMEOUT(screen.hasError(), 5000);

    if (line.isEmpty())
        QVERIFY2(screen.errorText().startsWith(u"TimeoutException"_s), qPrintable(screen.errorText()));
    else
        QCOMPARE(screen.errorText(), line);
    QCOMPARE(screen.hasProfile(), false);
    QCOMPARE(screen.canCancel(), false);
    QCOMPARE(_logouts, logouts);
    // The token leaves the store only with a sign-out; a server error or a time-out must keep the
    // user signed in.
    QCOMPARE(_secure->values.contains(u"vpn_lindra/auth_token"_s), logouts == 0);
}

// The mode line is the same Russian text whatever the language, as the Hindi row shows. The
// engine's own text is also passed through untranslated, while a time-out gets the app's wording
// in the chosen language.
void VpnConnectScreenTest::connectOutcome_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("timeout");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("modeLine");

    const QString engineText = u"Нужны права администратора: запустите приложение от имени администратора"_s;
    QTest::newRow("connected, full tunnel")
        << u"en"_s << QString() << false << u"tun"_s << true << QString() << u"TUN · весь трафик ПК"_s;
    QTest::newRow("connected, proxy only")
        << u"hi"_s << QString() << false << u"proxy"_s << true << QString() << u"Прокси · браузер"_s;
    QTest::newRow("the engine's text, verbatim")
        << u"en"_s << engineText << false << u"tun"_s << false << engineText << QString();
    QTest::newRow("a time-out: connectFailed in Russian")
        << u"ru"_s << QString() << true << u"tun"_s << false << AppStrings::of(u"ru"_s).connectFailed()
        << QString();
}

void VpnConnectScreenTest::connectOutcome() {
    QFETCH(QString, language);
    QFETCH(QString, failure);
    QFETCH(bool, timeout);
    QFETCH(QString, mode);
    QFETCH(bool, connected);
    QFETCH(QString, line);
    QFETCH(QString, modeLine);
    testing::runToEnd(localeController().setLanguage(language));
    // An empty column means no scripted failure, so the script is then left alone.
    if (!failure.isEmpty())
        _session->script->failure = failure;
    _session->script->timeout = timeout;
    _session->script->mode = mode;
    const AppStrings texts = AppStrings::of(language);
    VpnConnectScreenState& screen = makeScreen();
    // The profile is awaited first, so that its loading cannot change the error line during the
    // press.
    QTRY_VERIFY(screen.hasProfile());

    testing::StdoutCapture output;
    // _toggle is the button's work as a task that can be run to its end; toggle only starts the
    // press and returns.
    testing::runToEnd(screen._toggle());
    const QString log = output.text();

    QCOMPARE(screen.connected(), connected);
    QCOMPARE(screen.busy(), false);
    QCOMPARE(screen.hasError(), !line.isEmpty());
    QCOMPARE(screen.errorText(), line);
    QCOMPARE(screen.modeLine(), modeLine);
    QCOMPARE(screen.statusLine(), connected ? texts.statusProtected() : texts.statusUnprotected());
    QCOMPARE(screen.headline(), connected ? texts.vpnOn() : texts.vpnOff());
    QCOMPARE(screen.caption(), connected ? texts.disconnectVpn() : texts.connectVpn());
    const QStringList calls = _session->script->calls;
    QCOMPARE(calls.filter(u"connect vless://"_s).size(), 1);
    // The first connect of a new session has generation 1.
    QVERIFY(log.contains(u"VPN_SESSION_START generation=1\n"_s));
    // A failed connect is torn down by the service; a good one renews the cached link.
    QCOMPARE(log.contains(u"VPN_DISCONNECT_SOURCE=CONNECT_ERROR\n"_s), !connected);
    QCOMPARE(calls.last() == u"disconnect"_s, !connected);
    // A good connect asks for the link twice: once to connect, and once afterwards to renew the
    // cached copy. The renewal runs after the press has ended, so it is waited for. A failed
    // connect asks only once.
    if (connected)
        QTRY_COMPARE(_backend.requestsTo(LinkPath).size(), std::size_t(2));
    else
        QCOMPARE(_backend.requestsTo(LinkPath).size(), std::size_t(1));
}

void VpnConnectScreenTest::pressWhileBusyDoesNothing() {
    // Keeps the engine busy long enough for the extra presses to fall within the connect.
    _session->script->connectTime = 400ms;
    VpnConnectScreenState& screen = makeScreen();
    const AppStrings texts = AppStrings::of(u"en"_s);

    screen.toggle();
    // Waits until the engine itself has been called, so the presses below meet a connect under way
    // and not merely a link being fetched.
    QTRY_VERIFY(!_session->script->calls.filter(u"connect "_s).isEmpty());
    QVERIFY(screen.busy());
    QCOMPARE(screen.statusLine(), texts.connecting());
    QCOMPARE(screen.headline(), texts.connecting());
    // Both ways of pressing are tried, and the task has to end even though it finds the screen
    // busy. If either press got through, there would be a second connect call or a disconnect.
    screen.toggle();
    testing::runToEnd(screen._toggle());
    QTRY_VERIFY(screen.connected());

    QCOMPARE(_session->script->calls.filter(u"connect "_s).size(), 1);
    QTRY_COMPARE(screen.busy(), false);
}

void VpnConnectScreenTest::pressWhileConnectedDisconnects() {
    VpnConnectScreenState& screen = makeScreen();
    testing::runToEnd(screen._toggle());
    QVERIFY(screen.connected());
    const AppStrings texts = AppStrings::of(u"en"_s);

    testing::StdoutCapture output;
    screen.toggle();
    // While the user's disconnect runs, the status area shows it as busy.
    QVERIFY(screen.busy());
    // The same wording serves for connecting and disconnecting.
    QCOMPARE(screen.statusLine(), texts.connecting());
    QCOMPARE(screen.headline(), texts.connecting());
    QTRY_COMPARE(screen.busy(), false);

    QCOMPARE(screen.connected(), false);
    QCOMPARE(screen.statusLine(), texts.statusUnprotected());
    QCOMPARE(_session->script->calls.filter(u"connect "_s).size(), 1);
    QCOMPARE(_session->script->calls.last(), u"disconnect"_s);
    const QString log = output.text();
    // The two lines must follow each other directly: the user's request is printed first, then the
    // source of the disconnect that it causes.
    QVERIFY2(log.contains(u"VPN_USER_DISCONNECT generation=1\nVPN_DISCONNECT_SOURCE=USER_BUTTON\n"_s),
             qPrintable(log));
}

void VpnConnectScreenTest::connectUsesTheCachedLinkFirst() {
    const QString cached = u"vless://cached-uuid@127.0.0.1:443?security=reality#cached"_s;
    // The link is in the secure store and the address it belongs to in the preferences; both are
    // set, as a saved link goes with one account.
    _secure->values.insert(u"vpn_lindra/cached_vless_link"_s, cached);
    _preferences->values.insert(u"cached_vless_link_email"_s, Paid);
    VpnConnectScreenState& screen = makeScreen();

    testing::runToEnd(screen._toggle());

    QVERIFY(screen.connected());
    // The complete list is compared, so a connect with a link from the backend, even as a second
    // attempt, would fail here.
    QCOMPARE(_session->script->calls.filter(u"connect "_s), QStringList{u"connect "_s + cached});
    // Once connected, the cached link is renewed for the next connect.
    QTRY_COMPARE(_backend.requestsTo(LinkPath).size(), std::size_t(1));
    QTRY_VERIFY(_secure->values.value(u"vpn_lindra/cached_vless_link"_s) != cached);
    QVERIFY(_secure->values.value(u"vpn_lindra/cached_vless_link"_s).startsWith(u"vless://"_s));
}

// Every row is answered with status 403, so the text of the refusal alone decides whether the user
// is signed out. "Error 401" counts because of its text, not because of the status.
void VpnConnectScreenTest::rejectedLinkSignsOut_data() {
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("signedOut");

    QTest::newRow("401") << u"Error 401"_s << true;
    QTest::newRow("Invalid token") << u"Invalid token"_s << true;
    QTest::newRow("Missing token") << u"Missing token"_s << true;
    QTest::newRow("revoked") << u"Token revoked"_s << true;
    QTest::newRow("device_required") << u"device_required"_s << true;
    QTest::newRow("device_in_use") << u"device_in_use"_s << true;
    QTest::newRow("the markers are case-sensitive") << u"invalid Token"_s << false;
    QTest::newRow("another refusal") << u"Config unavailable"_s << false;
}

void VpnConnectScreenTest::rejectedLinkSignsOut() {
    QFETCH(QString, detail);
    QFETCH(bool, signedOut);
    QVERIFY(_backend.addFault(LinkPath, {{"status", 403}, {"json", {{"detail", detail.toStdString()}}}}));
    VpnConnectScreenState& screen = makeScreen();

    testing::runToEnd(screen._toggle());

    QCOMPARE(_logouts, signedOut ? 1 : 0);
    QCOMPARE(_secure->values.contains(u"vpn_lindra/auth_token"_s), !signedOut);
    // The press ends at the link, before the engine is asked for anything.
    QCOMPARE(_session->script->calls.filter(u"connect "_s).size(), 0);
    // The refusal's text is shown in both cases, also when it led to a sign-out.
    QCOMPARE(screen.errorText(), detail);
    QCOMPARE(screen.busy(), false);
}

void VpnConnectScreenTest::signOutThatFailsStillEndsThePress() {
    QVERIFY(_backend.addFault(LinkPath, {{"status", 401}, {"json", {{"detail", "Token revoked"}}}}));
    VpnConnectScreenState& screen = makeScreen();
    QTRY_VERIFY(screen.hasProfile());
    // The credential store refuses to forget the session.
    _secure->failWrites = true;

    std::optional<QString> failure;
    QString log;
    {
        testing::StdoutCapture output;
        // Runs the press to its end and returns the text of the exception it ended with, or no
        // value if there was none.
        failure = testing::failureOf(screen._toggle());
        log = output.text();
    }

    // The press ended all the same: not busy, its line shown, what it started torn down; then the
    // store's refusal was passed on.
    QCOMPARE(failure, std::optional<QString>(u"Exception: store write failed"_s));
    QCOMPARE(screen.busy(), false);
    QCOMPARE(screen.errorText(), u"Token revoked"_s);
    QVERIFY2(log.contains(u"VPN_DISCONNECT_SOURCE=CONNECT_ERROR\n"_s), qPrintable(log));
    // The session is forgotten before the callback is called, so when that fails the callback is
    // not reached.
    QCOMPARE(_logouts, 0);
}

void VpnConnectScreenTest::connectedReportClearsTheLine() {
    QVERIFY(_backend.addFault(MePath, {{"status", 400}, {"json", {{"detail", "Profile unavailable"}}}}));
    // The delay leaves time for the profile error to appear first. Were the tunnel adopted
    // earlier, there would be no line yet for the connected report to clear.
    _session->script->adoptAfter = 500ms;
    VpnConnectScreenState& screen = makeScreen();
    QTRY_COMPARE(screen.errorText(), u"Profile unavailable"_s);
    QVERIFY(!screen.connected());

    // The tunnel left running by an earlier run is adopted and reports itself connected.
    QTRY_VERIFY(screen.connected());
    QCOMPARE(screen.hasError(), false);
    QCOMPARE(screen.errorText(), QString());
    QCOMPARE(screen.busy(), false);
}

// The checks use what the callback saved while it ran: by then the last report already said
// disconnected and the engine's last call was the disconnect.
void VpnConnectScreenTest::signOutWhileConnectedDisconnectsFirst() {
    VpnConnectScreenState& screen = makeScreen();
    testing::runToEnd(screen._toggle());
    QVERIFY(screen.connected());

    screen.chooseMenu(u"logout"_s);
    QTRY_COMPARE(_logouts, 1);

    QCOMPARE(_stateAtLogout, u"DISCONNECTED"_s);
    QCOMPARE(_callsAtLogout.last(), u"disconnect"_s);
    QCOMPARE(_callsAtLogout.filter(u"connect "_s).size(), 1);
}

// An empty fault lets the backend cancel as usual. The storeFails column makes the secure store
// refuse the write that a sign-out needs, so that row expects the error line but no sign-out.
void VpnConnectScreenTest::cancelSubscription_data() {
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<bool>("storeFails");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("logouts");

    const QByteArray rejected = R"({"status":401,"json":{"detail":"Invalid token"}})";
    QTest::newRow("yes") << true << QByteArray() << false << QString() << 0;
    QTest::newRow("no") << false << QByteArray() << false << QString() << 0;
    QTest::newRow("refused: its line, the profile as it was")
        << true << QByteArray(R"({"status":409,"json":{"detail":"Nothing to cancel"}})") << false
        << u"Nothing to cancel"_s << 0;
    QTest::newRow("session rejected: signed out") << true << rejected << false << u"Invalid token"_s << 1;
    QTest::newRow("session rejected, the sign-out fails: the spinner still ends")
        << true << rejected << true << u"Invalid token"_s << 0;
}

void VpnConnectScreenTest::cancelSubscription() {
    QFETCH(bool, answer);
    QFETCH(QByteArray, fault);
    QFETCH(bool, storeFails);
    QFETCH(QString, line);
    QFETCH(int, logouts);
    const QString cancelPath = u"/api/subscription/cancel"_s;
    if (!fault.isEmpty())
        QVERIFY(_backend.addFault(cancelPath, json::parse(fault)));
    VpnConnectScreenState& screen = makeScreen();
    QTRY_VERIFY(screen.hasProfile());
    QVERIFY(screen.canCancel());
    // Switched on after the profile has loaded, so that only the sign-out meets the failing store.
    _secure->failWrites = storeFails;
    QSignalSpy asked(&screen, &VpnConnectScreenState::cancelConfirmRequested);
    // The queued connection gives the answer from the event loop, after chooseMenu has returned,
    // as a dialog would. With the screen as context, the connection ends together with it.
    connect(
        &screen, &VpnConnectScreenState::cancelConfirmRequested, &screen,
        [&screen, answer] { screen.answerCancel(answer); }, Qt::QueuedConnection);

    screen.chooseMenu(u"cancel"_s);
    QTRY_COMPARE(asked.count(), 1);
    // The steps are awaited in the order they happen. Checking only that nothing is being
    // cancelled could pass too soon, since that also holds before the request begins.
    if (answer)
        QTRY_COMPARE(_backend.requestsTo(cancelPath).size(), std::size_t(1));
    if (answer && fault.isEmpty())
        QTRY_VERIFY(screen.cancelled());
    if (!line.isEmpty())
        QTRY_VERIFY(screen.hasError());
    QTRY_COMPARE(screen.cancelling(), false);
    // Leaves time for a second request or a late sign-out to show up before the counts are
    // compared.
    QTest::qWait(100);

    const bool cancelled = answer && fault.isEmpty();
    QCOMPARE(_backend.requestsTo(cancelPath).size(), std::size_t(answer ? 1 : 0));
    QCOMPARE(screen.cancelling(), false);
    QCOMPARE(screen.errorText(), line);
    QCOMPARE(_logouts, logouts);
    // The profile survives every outcome, even a refusal or a sign-out; only a successful
    // cancellation changes it, which turns the pill and removes the cancel entry.
    QCOMPARE(screen.hasProfile(), true);
    QCOMPARE(screen.cancelled(), cancelled);
    QCOMPARE(screen.canCancel(), !cancelled);
    QCOMPARE(screen.pillText().startsWith(AppStrings::of(u"en"_s).cancelledUntil()), cancelled);
}

// The cancel entry chosen again while its dialog is open, or while the cancellation it asked for
// runs, asks nothing and sends nothing; once the answer or the request has ended it asks again.
void VpnConnectScreenTest::cancelIsAskedOnceAtATime() {
    const QString cancelPath = u"/api/subscription/cancel"_s;
    // The delay of 1500 ms keeps the request running while the entry is chosen again, and the
    // refusal leaves the subscription active, so the entry is still offered afterwards.
    QVERIFY(_backend.addFault(cancelPath, json::parse(R"({"status":409,"json":{"detail":"Nothing to cancel"},
                                                          "delay_ms":1500})")));
    VpnConnectScreenState& screen = makeScreen();
    QTRY_VERIFY(screen.canCancel());
    QSignalSpy asked(&screen, &VpnConnectScreenState::cancelConfirmRequested);

    screen.chooseMenu(u"cancel"_s);
    screen.chooseMenu(u"cancel"_s);
    QCOMPARE(asked.count(), 1);
    screen.answerCancel(false);
    // Lets the first question finish after its answer; until then another choice would still be
    // ignored.
    QTest::qWait(50);
    screen.chooseMenu(u"cancel"_s);
    QCOMPARE(asked.count(), 2);

    screen.answerCancel(true);
    QTRY_VERIFY(screen.cancelling());
    screen.chooseMenu(u"cancel"_s);
    QCOMPARE(asked.count(), 2);
    QTRY_COMPARE(screen.cancelling(), false);
    // Checked once the request has ended: the choice made while it ran has not been saved up and
    // sent later.
    QCOMPARE(_backend.requestsTo(cancelPath).size(), std::size_t(1));
    QCOMPARE(screen.errorText(), u"Nothing to cancel"_s);

    screen.chooseMenu(u"cancel"_s);
    QCOMPARE(asked.count(), 3);
    screen.answerCancel(false);
    QTest::qWait(100);
    // The last answer was no, so the count stays at the one request made before.
    QCOMPARE(_backend.requestsTo(cancelPath).size(), std::size_t(1));
}

void VpnConnectScreenTest::endingTheScreenTearsTheVpnDown() {
    VpnConnectScreenState& screen = makeScreen();
    testing::runToEnd(screen._toggle());
    QVERIFY(screen.connected());

    testing::StdoutCapture output;
    // Destroys the screen while it is connected. The disconnect goes on without it, so the test
    // waits for the engine's call and then a little longer for the final report to be printed.
    _screen.reset();
    QTRY_COMPARE(_session->script->calls.last(), u"disconnect"_s);
    QTest::qWait(100);

    const QString log = output.text();
    QVERIFY2(log.contains(u"VPN_DISCONNECT_SOURCE=SCREEN_DISPOSE\n"_s), qPrintable(log));
    QVERIFY2(log.contains(u"VPN_STATE DISCONNECTED\n"_s), qPrintable(log));
}

// No window is opened here, and the application states are passed to the screen directly, so a
// core application is enough.
QTEST_GUILESS_MAIN(VpnConnectScreenTest)
#include "tst_vpn_connect_screen.moc"
