// A signed-in start, as the program makes it, with the stored session in memory stores: the main
// screen comes up at once, drawn with plain Qt Quick, and the session check with the backend waits
// for its first frame. A binary of its own, so that no earlier case has loaded Qt Quick Controls into the
// process.

#include "app_driver.h"
#include "common/async.h"
#include "l10n/locale_controller.h"
#include "support/memory_key_value_store.h"
#include "support/test_support.h"
#include "support/windows_host_emulator.h"
#include "ui/client_app.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Which of `libraries` this process has mapped; "no map" when its memory map cannot be read or
// shows not even Qt Quick.
QStringList mapped(const QStringList& libraries) {
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly))
        return {u"no map"_s};
    const QString map = QString::fromUtf8(maps.readAll());
    if (!map.contains(u"libQt6Quick.so"_s))
        return {u"no map"_s};
    QStringList found;
    for (const QString& library : libraries) {
        if (map.contains(library))
            found.append(library);
    }
    return found;
}

// The libraries of Qt Quick Controls (their templates, the controls, the style) and of Qt Quick
// Layouts.
QStringList controlsAndLayoutsMapped() {
    return mapped({u"libQt6QuickTemplates2"_s, u"libQt6QuickControls2"_s, u"libQt6QuickLayouts"_s,
                   u"qtquickcontrols2"_s});
}

// The network's TLS backend and library, which the first request to the backend loads.
QStringList tlsMapped() {
    return mapped({u"libqopensslbackend"_s, u"libssl.so"_s});
}

} // namespace

class MainScreenFirstFrameTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void signedInMainScreenLoadsNoControlsOrLayouts();
    void cleanupTestCase();

private:
    QTemporaryDir _home;
    WindowsHostEmulator _host;
    MemoryKeyValueStore _preferences;
    MemoryKeyValueStore _secure;
    MemoryKeyValueStore _languageStore;
};

void MainScreenFirstFrameTest::initTestCase() {
    QVERIFY(_home.isValid());
    // Nothing leaves loopback: the country service and the API are there, and the API refuses, so
    // the session check fails as offline and the stored session stays in use.
    QVERIFY(ui_testing::useEmulatedMachineSettings(_home.path()));
    localeController().setServices(&_languageStore, nullptr);
    testing::runToEnd(localeController().setLanguage(u"en"_s));
}

void MainScreenFirstFrameTest::signedInMainScreenLoadsNoControlsOrLayouts() {
    _preferences.values.insert(u"app_lang"_s, u"en"_s);
    _preferences.values.insert(u"auth_email"_s, u"paid@example.com"_s);
    _secure.values.insert(u"vpn_lindra/auth_token"_s, u"session-token"_s);
    QCOMPARE(controlsAndLayoutsMapped(), QStringList());

    QCOMPARE(tlsMapped(), QStringList());

    ui_testing::AppDriver driver(ui_testing::emulatedPlatform(_preferences, _secure, _host, _home.path()));
    // The session check and the profile come after the first frame, and with them the TLS library.
    QStringList tlsAtFirstFrame{u"no first frame"_s};
    QObject::connect(&driver.bootstrap().hostWindow(), &host::HostWindow::firstFrameShown,
                     &driver.bootstrap(), [&tlsAtFirstFrame] { tlsAtFirstFrame = tlsMapped(); });
    QVERIFY(driver.start());
    QTRY_COMPARE(tlsAtFirstFrame, QStringList());
    QTRY_VERIFY(tlsMapped().contains(u"libqopensslbackend"_s));
    // The stored session gives the main screen, with everything it holds at rest.
    QTRY_VERIFY(driver.find(u"vpnConnectScreen"_s));
    for (const QString& name :
         {u"vpnConnectScreen"_s, u"menuButton"_s, u"powerButton"_s, u"inviteAction"_s, u"shareAction"_s})
        QVERIFY2(driver.find(name), qPrintable(name));
    QCOMPARE(driver.text(u"signedInEmail"_s), u"paid@example.com"_s);
    QCOMPARE(controlsAndLayoutsMapped(), QStringList());

    // The menu, made on the first press, is a menu of the controls: they come in with it.
    QVERIFY(driver.click(u"menuButton"_s));
    QTRY_VERIFY(driver.find(u"menu_logout"_s));
    QVERIFY(controlsAndLayoutsMapped().contains(u"libQt6QuickTemplates2"_s));
    driver.key(Qt::Key_Escape);
    QTRY_VERIFY(!driver.find(u"menu_logout"_s));
    QCOMPARE(driver.clientApp()->screen(), u"main"_s);
    QVERIFY2(_host.problems.isEmpty(), qPrintable(_host.problems.join(u'\n')));
}

// The session check and the clean-ups that the start and the root's end leave running end before the
// program does, so that no abandoned work is left suspended at exit.
void MainScreenFirstFrameTest::cleanupTestCase() {
    QTRY_COMPARE_WITH_TIMEOUT(async::unfinishedWork(), 0, 20000);
}

QTEST_MAIN(MainScreenFirstFrameTest)
#include "tst_main_screen_first_frame.moc"
