/*
 * Starts the application on emulated Windows services and drives its window as a user would. A
 * test prepares the settings, builds a platform with emulatedPlatform(), hands it to AppDriver and
 * calls start(); after that the window can be searched by object name, clicked, typed into and
 * photographed. Input goes to the window as synthetic Qt events, followed by a settling pause so
 * that the next lookup sees the result.
 */
#include "app_driver.h"

#include "support/test_support.h"
#include "support/windows_host_emulator.h"
#include "ui_harness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace ui_testing {

// The addresses are a documentation range, the reserved .test domain and a loopback port, so no
// public server is addressed through these settings.
bool useEmulatedMachineSettings(const QString& home) {
    return testing::useSettingsOverride(home, {{"VpnServerIp", "198.51.100.7"},
                                               {"WildcardDnsSuffix", "wild.test"},
                                               {"GeoCountryService", "https://127.0.0.1:9"}});
}

// The stores and the host are kept as plain pointers, so they must outlive the platform and
// everything built from it.
app::AppPlatform emulatedPlatform(KeyValueStore& preferences, KeyValueStore& secure,
                                  WindowsHostEmulator& host, const QString& home) {
    app::AppPlatform made;
    made.preferences = &preferences;
    made.secure = &secure;
    made.engine.runner = &host;
    made.engine.launcher = &host.coreLauncher();
    // The folder is captured by value because these functions are called after this one has
    // returned.
    made.engine.appSupportDirectory = [home] { return home; };
    made.engine.tempDirectory = [home] { return home; };
    made.engine.applicationDirectory = [home] { return home; };
    // Reports each variable as unset, so the environment of the machine running the tests has no
    // influence.
    made.engine.environment = [](const QString&) { return std::optional<QString>(); };
    made.engine.settings = appSettings();
    made.engine.windowsDataPlane = true;
    // Copies the engine settings at this point; fields set on made.engine afterwards would not
    // reach the engines made here.
    made.engineFactory = [engine =
                              made.engine](VpnEngine::StatusCallback onStatus) -> std::unique_ptr<VpnEngine> {
        return std::make_unique<WindowsVpnEngine>(std::move(onStatus), engine);
    };
    made.apiBaseUrls = {QStringLiteral("https://127.0.0.1:9")};
    return made;
}

AppDriver::AppDriver(app::AppPlatform platform, app::StartTimings timings)
    : _engine(std::make_unique<QQmlApplicationEngine>()),
      _bootstrap(std::make_unique<app::AppBootstrap>(std::move(platform), timings)) {}

AppDriver::~AppDriver() {
    // The bootstrap goes first because run() was given a reference to the QML engine.
    _bootstrap.reset();
    _engine.reset();
}

bool AppDriver::start() {
    QElapsedTimer elapsed;
    elapsed.start();
    const bool opened = testing::runToEnd(_bootstrap->run(*_engine));
    // Taken before waiting for exposure, so it measures the start itself, and it is stored even
    // when the start failed.
    _startTime = std::chrono::milliseconds(elapsed.elapsed());
    return opened && window() && QTest::qWaitForWindowExposed(window());
}

QQuickWindow* AppDriver::window() const {
    return _bootstrap ? _bootstrap->hostWindow().window() : nullptr;
}

QQuickItem* WindowDriver::find(const QString& objectName) const {
    return window() ? findVisible(window()->contentItem(), objectName) : nullptr;
}

QString WindowDriver::text(const QString& objectName) const {
    const QQuickItem* item = find(objectName);
    // A missing item yields a text such as "<title not shown>", so a failed comparison names the
    // item.
    return item ? item->property("text").toString() : QStringLiteral("<%1 not shown>").arg(objectName);
}

QStringList WindowDriver::texts(const QString& objectName) const {
    return visibleTexts(find(objectName));
}

bool WindowDriver::click(const QString& objectName) const {
    if (!QTest::qWaitFor([&] { return find(objectName) != nullptr; }, 5000))
        return false;
    // A popup that has just appeared finishes its entrance first.
    QmlWindow::settle(100);
    // Looked up again because the item may have vanished or been replaced while the window
    // settled.
    const QQuickItem* item = find(objectName);
    if (!item)
        return false;
    // For an untransformed 80 by 40 item at (10, 10) in the scene this is (50, 30).
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QmlWindow::settle();
    return true;
}

// Needs an open window with the target focused. Characters outside Latin-1 become 0, so they
// cannot be typed this way.
void WindowDriver::type(const QString& text) const {
    for (const QChar character : text)
        QTest::keyClick(window(), character.toLatin1());
    QmlWindow::settle();
}

void WindowDriver::key(Qt::Key key, Qt::KeyboardModifiers modifiers) const {
    QTest::keyClick(window(), key, modifiers);
    QmlWindow::settle();
}

// False when the grab is empty or saving fails; saving does not create the folder, so it must
// exist.
bool WindowDriver::screenshot(const QString& name) const {
    QmlWindow::settle(350);
    const QImage frame = window()->grabWindow();
    return !frame.isNull() &&
           frame.save(QDir(screenshotDirectory()).filePath(name + QStringLiteral(".png")), "PNG");
}

} // namespace ui_testing
