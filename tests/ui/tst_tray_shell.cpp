// The tray around the running program: bound to the main screen's VPN (the client flow against the
// local backend, the real session service over a scripted engine), its notices, closing the window
// into the tray, quitting with the VPN taken down first, and the support report on the clipboard.

#include "l10n/locale_controller.h"
#include "platform/clipboard.h"
#include "support/test_support.h"
#include "tray_icon_fixture.h"
#include "ui/client_app.h"
#include "ui/session_figures_view.h"
#include "ui/tray_shell.h"
#include "ui/vpn_connect_screen.h"
#include "ui_backend_fixture.h"
#include "ui_session_fixture.h"

#include <QFile>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// Runs the whole client flow with a tray shell attached and works the tray menu as a user would,
// then checks the shell's view, the tooltip, the notices, the engine's calls and the exit signal.
// Every test calls start, which builds the flow, a window, the shell and its icon in that order;
// cleanup takes them down before the scripted session they use. A press on the power entry travels
// from the menu through the main screen to the scripted engine, and its result comes back as a new
// tray view.
Q_IMPORT_QML_PLUGIN(VpnLindraPlugin)
Q_IMPORT_QML_PLUGIN(VpnLindra_L10nPlugin)

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(TrayNotice)

namespace {

const QString Paid = u"paid@example.com"_s;
const QString Failure = u"Нужны права администратора: запустите приложение от имени администратора"_s;
const QString UserId = u"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"_s;

using Kind = TrayNotice::Kind;

// Keeps each copied text in order, so a test can count the copies and read them without touching
// the system's clipboard.
struct RecordingClipboard final : Clipboard {
    QStringList copied;
    void setText(const QString& text) override { copied << text; }
};

} // namespace

// The stores and session doubles are renewed for each test, while the backend, the QML engine and
// the engine directory last for the whole run. The flow, window, shell and spies exist only after
// start, so the helpers that use them must not be called earlier.
class TrayShellTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void trayFollowsTheMainScreen();
    void connectFailureIsTold();
    void signedOutOffersNoPowerAction();
    void closingTheWindow_data();
    void closingTheWindow();
    void quitFromTheTrayDisconnectsFirst();
    void copyDiagnostics();

private:
    // The client flow (signed in unless `signedIn` is false), a window, and the shell bound to both.
    void start(bool signedIn = true);
    // The tray menu's entry with this objectName, and picking it.
    QObject* entry(const char* name) const;
    void pick(const char* name) const;
    QList<TrayNotice> notices() const;
    // Presses the tray's power action and waits until the main screen is idle again.
    void pressPower();

    UiBackend _backend;
    MemoryKeyValueStore _languageStore;
    // Both stores belong to the backend, which hands them out by reference; init points these at a
    // new pair for each test.
    MemoryKeyValueStore* _preferences = nullptr;
    MemoryKeyValueStore* _secure = nullptr;
    std::unique_ptr<SessionDoubles> _session;
    QTemporaryDir _engineDirectory;
    RecordingClipboard _clipboard;
    QQmlEngine _engine;
    std::unique_ptr<QWindow> _window;
    std::unique_ptr<ClientAppState> _app;
    std::unique_ptr<TrayShell> _shell;
    // Records the notices from the moment before the shell is attached, so one raised while
    // attaching would be counted too.
    std::unique_ptr<QSignalSpy> _notices;
    std::unique_ptr<QSignalSpy> _exits;
};

void TrayShellTest::initTestCase() {
    QVERIFY2(_backend.start(), qPrintable(_backend.problem()));
    localeController().setServices(&_languageStore, nullptr);
}

// The language goes back to English each time because some tests change it and the controller is
// shared by all of them.
void TrayShellTest::init() {
    QVERIFY(_backend.reset());
    testing::runToEnd(localeController().setLanguage(u"en"_s));
    _preferences = &_backend.newStore();
    _secure = &_backend.newStore();
    _session = std::make_unique<SessionDoubles>();
    _clipboard.copied.clear();
}

// The spies go first, then the shell, which was attached to the flow and the window, and only then
// those two. The session doubles go last, after the wait, because the service may still use them
// until its deferred deletion has run.
void TrayShellTest::cleanup() {
    _notices.reset();
    _exits.reset();
    _shell.reset();
    _app.reset();
    _window.reset();
    QTest::qWait(50); // the service is released with deleteLater
    _session.reset();
}

// Scripted failures and log files are best set before this call, as the flow begins to run here.
// Without a sign-in the stores stay empty and the flow ends on the sign-in screen.
void TrayShellTest::start(bool signedIn) {
    if (signedIn)
        QVERIFY(_backend.signIn(*_preferences, *_secure, Paid));

    ClientAppState::Timings timings;
    timings.restoreLimit = 2s;
    timings.sessionCheckLimit = 2s;
    _app = std::make_unique<ClientAppState>(_backend.client(*_preferences, *_secure), _session->mainScreens(),
                                            timings);
    // The main screen appears only once the saved session has been restored, which happens
    // asynchronously; the shell is attached after that.
    if (signedIn)
        QTRY_VERIFY(_app->mainScreen());
    _window = std::make_unique<QWindow>();
    _window->show();
    WindowClosePolicyTimings quitTimings;
    quitTimings.quitDisconnectLimit = 3s;
    // The directory is passed as a function, so the shell asks for the path when it needs it. The
    // quit limit of 3 s bounds how long a quit may wait for the disconnect.
    _shell = std::make_unique<TrayShell>(
        localeController(), _clipboard, [this] { return _engineDirectory.path(); }, quitTimings);
    _notices = std::make_unique<QSignalSpy>(&_shell->tray(), &TrayController::noticeShown);
    _exits = std::make_unique<QSignalSpy>(_shell.get(), &TrayShell::exitReady);
    _shell->attach(_app.get(), _window.get(), _engine);
    // This machine has no tray that works without Qt Widgets, so the shell made none; the test
    // makes the real icon and menu and works them as the system's tray would.
    QVERIFY(!_shell->tray().icon());
    QVERIFY(tray_testing::makeIcon(_shell->tray(), _engine));
}

// The entry is looked up in the current icon on each call, so the tests read its present text and
// state and keep no pointer of their own.
QObject* TrayShellTest::entry(const char* name) const {
    return tray_testing::entry(_shell->tray().icon(), name);
}

void TrayShellTest::pick(const char* name) const {
    tray_testing::pick(_shell->tray().icon(), name);
}

// Each recorded signal is a list of its arguments, and the notice is the first one.
QList<TrayNotice> TrayShellTest::notices() const {
    QList<TrayNotice> result;
    for (const QList<QVariant>& arguments : *_notices)
        result << arguments.at(0).value<TrayNotice>();
    return result;
}

void TrayShellTest::pressPower() {
    pick("trayPower");
    // Waiting for busy first matters: the press may start its work later, and the second wait
    // alone would then pass before anything had begun.
    QTRY_VERIFY(_app->mainScreen()->busy());
    QTRY_VERIFY_WITH_TIMEOUT(!_app->mainScreen()->busy(), 5000);
}

// One long run through connect, figures, language change, disconnect, reconnect and sign-out. The
// later checks build on the state the earlier steps leave behind, so their order matters.
void TrayShellTest::trayFollowsTheMainScreen() {
    start();
    QCOMPARE(entry("trayPower")->property("text").toString(), u"Connect VPN"_s);
    QVERIFY(entry("trayPower")->property("enabled").toBool());

    pressPower();
    QVERIFY(_app->mainScreen()->connected());
    // Connected, with the figures the main screen shows: the time, and no traffic read yet (the
    // screen's window has not been seen).
    const QString unread = u"Time connected: 00:00:00\nReceived: —\nSent: —"_s;
    // The fourth value is the signed-out flag and the fifth the figures text, which the tooltip
    // repeats below the state line.
    QCOMPARE(_shell->view(), (VpnView{true, false, {}, false, unread}));
    QCOMPARE(_session->script->calls.filter(u"connect vless://"_s).size(), 1);
    QCOMPARE(entry("trayPower")->property("text").toString(), u"Disconnect VPN"_s);
    QCOMPARE(_shell->tray().icon()->property("tooltip").toString(),
             u"VPN Lindra\nVPN connected\n"_s + unread);

    // The figures as they are read reach the tooltip.
    _session->script->traffic = TrafficCounters{2048, 1024};
    // The figures stay unread until they are watched. After that 2048 bytes received show as 2.0
    // KB and 1024 sent as 1.0 KB, with a non-breaking space before the unit.
    _app->mainScreen()->figures()->setWatched(true);
    QTRY_VERIFY(_shell->tray().icon()->property("tooltip").toString().endsWith(
        u"\nReceived: 2.0\u00A0KB\nSent: 1.0\u00A0KB"_s));
    // The last digit of the time is left out, since a few seconds may have passed by now; anything
    // up to 00:00:09 matches.
    QVERIFY(_shell->tray().icon()->property("tooltip").toString().startsWith(
        u"VPN Lindra\nVPN connected\nTime connected: 00:00:0"_s));

    // The menu follows a language chosen on the main screen.
    _app->mainScreen()->chooseMenu(u"lang_hi"_s);
    QTRY_COMPARE(entry("trayPower")->property("text").toString(), u"VPN डिस्कनेक्ट करें"_s);
    QCOMPARE(entry("trayQuit")->property("text").toString(), u"बाहर निकलें"_s);

    pressPower();
    QCOMPARE(_session->script->calls.last(), u"disconnect"_s);
    // After the disconnect the view equals a default one, so the figures text is gone as well.
    QCOMPARE(_shell->view(), VpnView{});
    QCOMPARE(entry("trayPower")->property("text").toString(), u"VPN कनेक्ट करें"_s);

    // Connected again, then signed out from the menu: the tray offers no power action.
    pressPower();
    // Signing out while connected takes the VPN down first, which is why the engine's last call is
    // a disconnect although the power entry was not picked.
    _app->mainScreen()->chooseMenu(u"logout"_s);
    QTRY_COMPARE(_app->screen(), u"signIn"_s);
    QCOMPARE(_session->script->calls.last(), u"disconnect"_s);
    QVERIFY(_shell->view().signedOut);
    QVERIFY(!entry("trayPower")->property("enabled").toBool());
    // Only the two connects were told: every disconnect was asked for.
    QCOMPARE(notices(), (QList<TrayNotice>{{Kind::connected, {}}, {Kind::connected, {}}}));
    QCOMPARE(_exits->count(), 0);
}

// The engine's own text has to reach the view, the tooltip and the notice unchanged. The failure
// is scripted before start so that it is in place for the first press.
void TrayShellTest::connectFailureIsTold() {
    _session->script->failure = Failure;
    start();

    pressPower();

    QCOMPARE(_shell->view(), (VpnView{false, false, Failure}));
    QCOMPARE(_shell->tray().icon()->property("tooltip").toString(),
             u"VPN Lindra\nVPN disconnected\n"_s + Failure);
    QCOMPARE(notices(), (QList<TrayNotice>{{Kind::connectFailed, Failure}}));
}

void TrayShellTest::signedOutOffersNoPowerAction() {
    start(false);
    QTRY_COMPARE(_app->screen(), u"signIn"_s);

    QVERIFY(_shell->view().signedOut);
    QCOMPARE(entry("trayPower")->property("text").toString(), u"Connect VPN"_s);
    QVERIFY(!entry("trayPower")->property("enabled").toBool());
    // Picking the disabled entry must do nothing. The short wait gives a connect that was started
    // by mistake time to reach the engine's call list.
    pick("trayPower");
    QTest::qWait(100);
    QCOMPARE(_session->script->calls.filter(u"connect "_s).size(), 0);
    QVERIFY(entry("trayShowWindow")->property("enabled").toBool());
    QVERIFY(entry("trayQuit")->property("enabled").toBool());
}

// The window is kept only when there is both a tray and a connection; if either is missing,
// closing it ends the program.
void TrayShellTest::closingTheWindow_data() {
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("connect");
    QTest::addColumn<bool>("keptInTray");

    QTest::newRow("connected, with a tray: kept in the tray") << true << true << true;
    QTest::newRow("connected, without a tray: disconnects and quits") << false << true << false;
    QTest::newRow("disconnected, with a tray: quits") << true << false << false;
}

void TrayShellTest::closingTheWindow() {
    QFETCH(bool, tray);
    QFETCH(bool, connect);
    QFETCH(bool, keptInTray);
    start();
    // The shell found no usable tray on its own, so the test tells the close policy whether there
    // is one.
    _shell->closePolicy().setTrayAvailable(tray);
    if (connect)
        pressPower();
    QStringList callsAtExit;
    // The calls are copied inside the signal, which shows what the engine had been asked at the
    // moment of exit and not some time later.
    QObject::connect(_shell.get(), &TrayShell::exitReady, this,
                     [this, &callsAtExit] { callsAtExit = _session->script->calls; });
    // Taken after the power press, so it already holds the connect and whatever follows is due to
    // the close.
    const QStringList callsBefore = _session->script->calls;

    // The close is refused in every case, because the shell decides when the program ends; the
    // window is hidden at once all the same.
    QCOMPARE(_window->close(), false);
    QVERIFY(!_window->isVisible());

    if (keptInTray) {
        // Nothing should happen here, so the test waits a little before checking that there was no
        // exit and no new engine call.
        QTest::qWait(200);
        QCOMPARE(_exits->count(), 0);
        QCOMPARE(_session->script->calls, callsBefore);
        QVERIFY(_app->mainScreen()->connected());
        // Closed again after "show window": said only the first time.
        pick("trayShowWindow");
        QVERIFY(_window->isVisible());
        _window->close();
        QVERIFY(!_window->isVisible());
        QCOMPARE(notices(), (QList<TrayNotice>{{Kind::connected, {}}, {Kind::keptInTray, {}}}));
        QCOMPARE(_exits->count(), 0);
        return;
    }
    // A quit is asynchronous, so the exit is waited for. When connected, exactly one disconnect
    // must come before it; when not, the engine is not called at all.
    QTRY_COMPARE(_exits->count(), 1);
    QCOMPARE(callsAtExit, connect ? callsBefore + QStringList{u"disconnect"_s} : callsBefore);
    QVERIFY(!_app->mainScreen()->connected());
    const QList<TrayNotice> told =
        connect ? QList<TrayNotice>{TrayNotice{Kind::connected, {}}} : QList<TrayNotice>();
    QCOMPARE(notices(), told);
}

// The window is closed into the tray first, so the quit is picked while the program has no visible
// window.
void TrayShellTest::quitFromTheTrayDisconnectsFirst() {
    start();
    _shell->closePolicy().setTrayAvailable(true);
    pressPower();
    _window->close();
    bool connectedAtExit = true;
    QStringList callsAtExit;
    // Connection state and calls are captured at the exit itself; checking them later could not
    // tell a disconnect made before the exit from one made after it.
    QObject::connect(_shell.get(), &TrayShell::exitReady, this, [this, &connectedAtExit, &callsAtExit] {
        connectedAtExit = _app->mainScreen()->connected();
        callsAtExit = _session->script->calls;
    });
    const QStringList callsBefore = _session->script->calls;

    pick("trayQuit");
    // Picking quit must not signal the exit at once: it has to wait until the disconnect has
    // finished.
    QCOMPARE(_exits->count(), 0);
    QTRY_COMPARE(_exits->count(), 1);

    QCOMPARE(connectedAtExit, false);
    QCOMPARE(callsAtExit, callsBefore + QStringList{u"disconnect"_s});
    // The program's own disconnect is not told as a lost connection; a second quit does nothing.
    QCOMPARE(notices(), (QList<TrayNotice>{{Kind::connected, {}}, {Kind::keptInTray, {}}}));
    pick("trayQuit");
    QTest::qWait(100);
    QCOMPARE(_exits->count(), 1);
}

void TrayShellTest::copyDiagnostics() {
    QFile log(_engineDirectory.filePath(u"diag.log"_s));
    QVERIFY(log.open(QIODevice::WriteOnly));
    for (int i = 1; i <= 250; ++i)
        log.write(QByteArrayLiteral("2026-03-05T10:00:00 pid=7 step ") + QByteArray::number(i) + '\n');
    // The final line carries a link with a full user id, to see how the report shortens it.
    log.write((u"2026-03-05T10:00:01 pid=7 config vless://"_s + UserId + u"@host:443"_s).toUtf8() + '\n');
    log.close();
    _session->script->failure = Failure;
    start();
    pressPower();
    // The language changes after the failure, so the report must name the new one, while its own
    // labels and the VPN state stay in English.
    testing::runToEnd(localeController().setLanguage(u"ru"_s));

    pick("trayCopyDiagnostics");

    QCOMPARE(_clipboard.copied.size(), 1);
    const QStringList lines = _clipboard.copied.first().split(u'\n');
    // Three lines come before these and are not compared here.
    QCOMPARE(lines.mid(3, 3),
             (QStringList{u"Language: ru"_s, u"VPN: DISCONNECTED"_s, u"Last error: "_s + Failure}));
    QCOMPARE(lines.at(6), u"diag.log, last 200 lines:"_s);
    QCOMPARE(lines.at(7), u"2026-03-05T10:00:00 pid=7 step 52"_s);
    // The excerpt starts at index 7, so its 200th line is at 7 + 199 = 206. Of the user id only
    // the first eight characters remain, followed by three asterisks.
    QCOMPARE(lines.at(206), u"2026-03-05T10:00:01 pid=7 config vless://0f1e2d3c***@host:443"_s);
    // The rest of the id, from the ninth character on, may not occur anywhere in the report, not
    // just in this line.
    QVERIFY(!_clipboard.copied.first().contains(UserId.mid(8)));
    QCOMPARE(notices().last(), (TrayNotice{Kind::diagnosticsCopied, {}}));
}

// The test opens a window and builds a QML tray menu, so it needs a GUI application object.
QTEST_MAIN(TrayShellTest)
#include "tst_tray_shell.moc"
