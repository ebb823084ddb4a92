// The start sequence of the application with its limits shortened: the stale-proxy clean-up is
// started but never waited for, the language is waited for only up to its limit, and a first
// screen that cannot be built is replaced by the error display.

#include "app_driver.h"
#include "common/async.h"
#include "l10n/locale_controller.h"
#include "support/fake_vpn_engine.h"
#include "support/memory_key_value_store.h"
#include "support/qml_file_requests.h"
#include "support/test_support.h"
#include "support/windows_host_emulator.h"
#include "ui/client_app.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString StaleProxy = u"127.0.0.1:10809"_s;

// Sends the loading of one QML file to another file.
class Redirect final : public QQmlAbstractUrlInterceptor {
public:
    Redirect(QString fileName, QUrl target) : _fileName(std::move(fileName)), _target(std::move(target)) {}
    QUrl intercept(const QUrl& url, DataType type) override {
        return type == QmlFile && url.fileName() == _fileName ? _target : url;
    }

private:
    QString _fileName;
    QUrl _target;
};

} // namespace

class StartSequenceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanupTestCase();
    void initTestCase();
    void init();

    void productLimits();
    void staleProxyCleanupIsNotWaitedFor();
    void languageIsWaitedForUpToItsLimit();
    void firstScreenThatCannotBeBuiltShowsTheErrorDisplay();
    void backgroundWorkWaitsForTheFirstFrame_data();
    void backgroundWorkWaitsForTheFirstFrame();
    void storedSessionIsShownFromTheFirstFrame_data();
    void storedSessionIsShownFromTheFirstFrame();
    void mainScreenLoadsWhileTheSessionIsLookedUp();
    void rootEndsWithItsViewGoneFirst();
    void detachingCleansAStaleProxy_data();
    void detachingCleansAStaleProxy();

private:
    app::AppPlatform platform();
    // Stores a session as the application does: the e-mail in the preferences, the token in a secure
    // store of its own, kept with the other stores (what the main screen starts may still read it
    // after the case).
    MemoryKeyValueStore* storeSession();
    // A start of the program on a stored session whose secure store answers after `storeDelay`,
    // looked up for at most `lookupLimit`.
    std::unique_ptr<ui_testing::AppDriver> storedSessionStart(std::chrono::milliseconds storeDelay,
                                                              std::chrono::milliseconds lookupLimit);

    QTemporaryDir _home;
    std::vector<std::unique_ptr<WindowsHostEmulator>> _hosts;
    std::vector<std::unique_ptr<MemoryKeyValueStore>> _stores;
    WindowsHostEmulator* _host = nullptr;
    MemoryKeyValueStore* _preferences = nullptr;
    MemoryKeyValueStore _secure;
    MemoryKeyValueStore _languageStore;
};

void StartSequenceTest::initTestCase() {
    QVERIFY(_home.isValid());
    // Everything stays on loopback: the country service and the API.
    QVERIFY(ui_testing::useEmulatedMachineSettings(_home.path()));
}

void StartSequenceTest::init() {
    // The process-wide controller starts each case in English, as at the program's start.
    localeController().setServices(&_languageStore, nullptr);
    testing::runToEnd(localeController().setLanguage(u"en"_s));
    // Each case gets a machine of its own; the earlier ones stay, since the clean-ups that a start
    // and the root's end leave running may still use them.
    _host = _hosts.emplace_back(std::make_unique<WindowsHostEmulator>()).get();
    _preferences = _stores.emplace_back(std::make_unique<MemoryKeyValueStore>()).get();
    _preferences->values.insert(u"app_lang"_s, u"en"_s);
}

app::AppPlatform StartSequenceTest::platform() {
    app::AppPlatform made = ui_testing::emulatedPlatform(*_preferences, _secure, *_host, _home.path());
    // A stored session's main screen runs on a stand-in data plane.
    made.engineFactory = [](VpnEngine::StatusCallback onStatus) -> std::unique_ptr<VpnEngine> {
        return std::make_unique<FakeVpnEngine>(std::move(onStatus));
    };
    return made;
}

MemoryKeyValueStore* StartSequenceTest::storeSession() {
    _preferences->values.insert(u"auth_email"_s, u"paid@example.com"_s);
    MemoryKeyValueStore* secure = _stores.emplace_back(std::make_unique<MemoryKeyValueStore>()).get();
    secure->values.insert(u"vpn_lindra/auth_token"_s, u"stored-token"_s);
    return secure;
}

std::unique_ptr<ui_testing::AppDriver>
StartSequenceTest::storedSessionStart(std::chrono::milliseconds storeDelay,
                                      std::chrono::milliseconds lookupLimit) {
    MemoryKeyValueStore* secure = storeSession();
    secure->delay = storeDelay;
    app::AppPlatform machine = platform();
    machine.secure = secure;
    app::StartTimings timings;
    timings.sessionLookupLimit = lookupLimit;
    return std::make_unique<ui_testing::AppDriver>(std::move(machine), timings);
}

void StartSequenceTest::productLimits() {
    const app::StartTimings timings;
    QCOMPARE(timings.staleProxyLimit, 3000ms);
    QCOMPARE(timings.languageLimit, 2000ms);
    QCOMPARE(timings.sessionLookupLimit, 1000ms);
}

void StartSequenceTest::staleProxyCleanupIsNotWaitedFor() {
    // A proxy setting left pointing at the core by an earlier run, and a registry that answers each
    // command only after a second.
    _host->setValue(u"ProxyServer"_s, u"REG_SZ"_s, StaleProxy);
    _host->setValue(u"ProxyEnable"_s, u"REG_DWORD"_s, u"1"_s);
    _host->regDelay = 1000ms;

    // With the product's limits: waiting for the clean-up at all would hold the window back.
    auto driver = std::make_unique<ui_testing::AppDriver>(platform());
    QVERIFY(driver->start());

    // The window came before the clean-up's first answer; the clean-up went on after it.
    QVERIFY2(driver->startTime() < 1000ms, qPrintable(QString::number(driver->startTime().count())));
    QVERIFY(driver->find(u"signInScreen"_s));
    QCOMPARE(_host->value(u"ProxyServer"_s), std::optional<QString>(StaleProxy));
    QCOMPARE(_host->commandsKnownAs(u"reg"_s).size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(_host->value(u"ProxyServer"_s), std::optional<QString>(), 10000);
    QCOMPARE(_host->value(u"ProxyEnable"_s), std::optional<QString>(u"0"_s));
    QVERIFY2(_host->problems.isEmpty(), qPrintable(_host->problems.join(u'\n')));
}

void StartSequenceTest::languageIsWaitedForUpToItsLimit() {
    // The stored choice is Russian, but the store answers only after 1.5 s.
    _preferences->values.insert(u"app_lang"_s, u"ru"_s);
    _preferences->delay = 1500ms;
    app::StartTimings timings;
    timings.languageLimit = 300ms;
    // The same slow store holds the stored e-mail: the session look-up, however long it may take by
    // itself, does not hold the window past the language step's limit.
    timings.sessionLookupLimit = 5s;

    auto driver = std::make_unique<ui_testing::AppDriver>(platform(), timings);
    QVERIFY(driver->start());

    // The first screen came at the limit, in the language the controller held then.
    QVERIFY2(driver->startTime() >= 300ms, qPrintable(QString::number(driver->startTime().count())));
    QVERIFY2(driver->startTime() < 1500ms, qPrintable(QString::number(driver->startTime().count())));
    QCOMPARE(localeController().language(), u"en"_s);
    QCOMPARE(driver->text(u"tagline"_s), AppStrings::of(u"en"_s).tagline());
    // The language preparation went on and switched the shown screen when it ended.
    QTRY_COMPARE_WITH_TIMEOUT(localeController().language(), u"ru"_s, 5000);
    QTRY_COMPARE(driver->text(u"tagline"_s), AppStrings::of(u"ru"_s).tagline());
}

void StartSequenceTest::firstScreenThatCannotBeBuiltShowsTheErrorDisplay() {
    QFile broken(QDir(_home.path()).filePath(u"SignInScreen.qml"_s));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("import QtQuick\nItem {\n    undefinedProperty: 1\n}\n");
    broken.close();
    const QUrl brokenUrl = QUrl::fromLocalFile(broken.fileName());

    Redirect redirect(u"SignInScreen.qml"_s, brokenUrl);
    auto driver = std::make_unique<ui_testing::AppDriver>(platform());
    driver->engine().addUrlInterceptor(&redirect);
    QVERIFY(driver->start());

    QQmlComponent failing(&driver->engine(), brokenUrl);
    QVERIFY(failing.isError());
    const QString shown = u"Ошибка:\n"_s + failing.errorString();
    QTRY_VERIFY(driver->find(u"errorDisplay"_s));
    QCOMPARE(driver->texts(u"errorDisplay"_s), QStringList{shown});
    QVERIFY(!driver->find(u"signInScreen"_s));
    QQuickItem* display = driver->find(u"errorDisplay"_s);
    QCOMPARE(display->property("color").value<QColor>(), QColor(u"#0B1210"_s));
    const QList<QQuickItem*> lines = display->childItems();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first()->property("color").value<QColor>(), QColor(u"#FFA94D"_s));
    QCOMPARE(lines.first()->property("horizontalAlignment").toInt(), int(Qt::AlignHCenter));
    QCOMPARE(lines.first()->property("verticalAlignment").toInt(), int(Qt::AlignVCenter));
    QVERIFY(driver->screenshot(u"start_error_display"_s));
}

// What no first screen draws waits for the first frame: the public information (signed out), and
// also the stored session's check, the profile and the VPN's adoption of a running session (signed
// in). The API's address is a loopback listener that notes whether the window had shown its first
// frame when each client connected, then hangs up; the machine notes the engine's commands.
void StartSequenceTest::backgroundWorkWaitsForTheFirstFrame_data() {
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("languageStored");
    QTest::addColumn<int>("connections");

    QTest::newRow("signed out") << false << true << 1;
    QTest::newRow("first start") << false << false << 1;
    QTest::newRow("signed in") << true << true << 3;
}

void StartSequenceTest::backgroundWorkWaitsForTheFirstFrame() {
    QFETCH(bool, signedIn);
    QFETCH(bool, languageStored);
    QFETCH(int, connections);
    if (!languageStored)
        _preferences->values.remove(u"app_lang"_s);
    QTcpServer api;
    QVERIFY(api.listen(QHostAddress::LocalHost));
    MemoryKeyValueStore* secure =
        signedIn ? storeSession() : _stores.emplace_back(std::make_unique<MemoryKeyValueStore>()).get();
    // The main screen's VPN runs on the Windows data plane of the emulated machine.
    app::AppPlatform machine = ui_testing::emulatedPlatform(*_preferences, *secure, *_host, _home.path());
    machine.apiBaseUrls = {u"https://127.0.0.1:%1"_s.arg(api.serverPort())};
    auto driver = std::make_unique<ui_testing::AppDriver>(std::move(machine));
    // The start's stale-proxy clean-up reads the registry; anything else is the main screen's VPN.
    const auto engineCommands = [this] {
        return std::count_if(
            _host->commands.cbegin(), _host->commands.cend(),
            [](const WindowsHostEmulator::Recorded& command) { return command.knownAs != u"reg"_s; });
    };
    // The plain HTTP client, which only the country refinement of a first start's language makes.
    const auto countryClients = [&driver] {
        return driver->bootstrap().findChildren<QNetworkAccessManager*>().size();
    };
    bool frameShown = false;
    qsizetype engineCommandsAtFrame = -1;
    qsizetype countryClientsAtFrame = -1;
    QObject::connect(&driver->bootstrap().hostWindow(), &host::HostWindow::firstFrameShown, &api, [&] {
        frameShown = true;
        engineCommandsAtFrame = engineCommands();
        countryClientsAtFrame = countryClients();
    });
    QList<bool> frameShownAtConnection;
    QObject::connect(&api, &QTcpServer::newConnection, &api, [&] {
        while (QTcpSocket* connection = api.nextPendingConnection()) {
            frameShownAtConnection.append(frameShown);
            connection->abort();
            connection->deleteLater();
        }
    });

    QVERIFY(driver->start());
    QTRY_VERIFY(frameShownAtConnection.size() >= connections);
    QVERIFY2(!frameShownAtConnection.contains(false),
             qPrintable(QString::number(frameShownAtConnection.indexOf(false))));
    QCOMPARE(engineCommandsAtFrame, 0);
    if (signedIn)
        QTRY_VERIFY(engineCommands() > 0);
    QCOMPARE(countryClientsAtFrame, 0);
    QCOMPARE(countryClients(), languageStored ? 0 : 1);
    QVERIFY2(_host->problems.isEmpty(), qPrintable(_host->problems.join(u'\n')));
}

// A stored session whose secure store answers after `delay`: within the look-up's limit the first
// frame already shows the main screen; past it, the sign-in screen shows at the limit and the main
// screen follows when the look-up ends.
void StartSequenceTest::storedSessionIsShownFromTheFirstFrame_data() {
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("firstScreen");

    QTest::newRow("within the limit") << 200 << u"vpnConnectScreen"_s;
    QTest::newRow("past the limit") << 1500 << u"signInScreen"_s;
}

void StartSequenceTest::storedSessionIsShownFromTheFirstFrame() {
    QFETCH(int, delayMs);
    QFETCH(QString, firstScreen);
    const auto driver = storedSessionStart(std::chrono::milliseconds(delayMs), 500ms);
    QStringList shownAtFirstFrame;
    QObject::connect(&driver->bootstrap().hostWindow(), &host::HostWindow::firstFrameShown,
                     &driver->bootstrap(), [&] {
                         for (const QString& screen : {u"signInScreen"_s, u"vpnConnectScreen"_s}) {
                             if (driver->find(screen))
                                 shownAtFirstFrame << screen;
                         }
                     });
    QVERIFY(driver->start());

    QTRY_VERIFY(!shownAtFirstFrame.isEmpty());
    QCOMPARE(shownAtFirstFrame, QStringList{firstScreen});
    QTRY_VERIFY_WITH_TIMEOUT(driver->find(u"vpnConnectScreen"_s), 5000);
    QVERIFY(!driver->find(u"signInScreen"_s));
}

void StartSequenceTest::mainScreenLoadsWhileTheSessionIsLookedUp() {
    const auto driver = storedSessionStart(1000ms, 2000ms);
    FileRequests requests;
    driver->engine().addUrlInterceptor(&requests);
    // Well within the secure store's answer: the window is not made yet.
    bool windowMade = true;
    QStringList requestedMeanwhile;
    QTimer::singleShot(300ms, &driver->bootstrap(), [&] {
        windowMade = driver->window() != nullptr;
        requestedMeanwhile = requests.names();
    });
    QVERIFY(driver->start());
    driver->engine().removeUrlInterceptor(&requests);

    QVERIFY(!windowMade);
    QVERIFY2(requestedMeanwhile.contains(u"Main.qml"_s), qPrintable(requestedMeanwhile.join(u' ')));
    QVERIFY2(requestedMeanwhile.contains(u"VpnConnectScreen.qml"_s),
             qPrintable(requestedMeanwhile.join(u' ')));
    QVERIFY(!requestedMeanwhile.contains(u"SignInScreen.qml"_s));
    QTRY_VERIFY(driver->find(u"vpnConnectScreen"_s));
}

void StartSequenceTest::rootEndsWithItsViewGoneFirst() {
    auto driver = std::make_unique<ui_testing::AppDriver>(platform());
    QVERIFY(driver->start());
    const QPointer<QQuickItem> screen = driver->find(u"signInScreen"_s);
    QVERIFY(screen);

    // No binding of the shown screen may read the client flow once it is gone.
    QTest::failOnWarning(QRegularExpression(u"TypeError"_s));
    driver->endRoot();
    QVERIFY(!screen);
}

void StartSequenceTest::detachingCleansAStaleProxy_data() {
    QTest::addColumn<bool>("endRoot");
    QTest::newRow("the window goes away") << false;
    QTest::newRow("the root ends") << true;
}

// A proxy setting left pointing at the core once the start's clean-up has looked (a run that ended
// badly meanwhile) goes when the application loses its view or its root ends.
void StartSequenceTest::detachingCleansAStaleProxy() {
    QFETCH(bool, endRoot);
    auto driver = std::make_unique<ui_testing::AppDriver>(platform());
    QVERIFY(driver->start());
    QTRY_COMPARE(_host->commandsKnownAs(u"reg"_s).size(), 1);
    _host->setValue(u"ProxyServer"_s, u"REG_SZ"_s, StaleProxy);
    _host->setValue(u"ProxyEnable"_s, u"REG_DWORD"_s, u"1"_s);
    QTest::qWait(200);
    QCOMPARE(_host->value(u"ProxyServer"_s), std::optional<QString>(StaleProxy));

    if (endRoot)
        driver->endRoot();
    else
        driver->window()->hide();

    QTRY_COMPARE(_host->value(u"ProxyServer"_s), std::optional<QString>());
    QCOMPARE(_host->value(u"ProxyEnable"_s), std::optional<QString>(u"0"_s));
    QVERIFY2(_host->problems.isEmpty(), qPrintable(_host->problems.join(u'\n')));
}

// The clean-ups that a start and the root's end leave running go on past their 3 s limit on a
// registry that answers after a second; they end before the program does, so that no abandoned work
// is left suspended at exit.
void StartSequenceTest::cleanupTestCase() {
    QTRY_COMPARE_WITH_TIMEOUT(async::unfinishedWork(), 0, 20000);
}

QTEST_MAIN(StartSequenceTest)
#include "tst_start_sequence.moc"
