// The host window in this process, offscreen: what the first frame shows and the theme tokens.

#include "app/host_window.h"
#include "support/qml_file_requests.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <memory>

namespace {

// The longest wait for one frame. `QSignalSpy::wait` returns as soon as the signal comes, so the
// full time is spent only on a failure.
constexpr int firstFrameLimitMs = 10000;

// Colours of a rendered gradient may differ from the stops by rounding.
bool isNear(QRgb actual, QRgb expected, int tolerance = 3) {
    // Compares red, green and blue separately and leaves alpha out. With the default tolerance a
    // red of 0x15 matches 0x12 to 0x18, and one channel outside its range is enough to fail.
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

// The colour as hex digits for a failure's message, alpha first: 0xFF153D2E becomes "ff153d2e".
QByteArray describe(QRgb colour) {
    return QByteArray::number(colour, 16);
}

// The warnings of this process while capturedWarnings points somewhere.
QStringList* capturedWarnings = nullptr;

// Qt takes a plain function as its message handler, so the target list has to be reached through a
// global. While this is installed, messages of other types are dropped and nothing is passed on to
// the previous handler.
void captureWarning(QtMsgType type, const QMessageLogContext& /*context*/, const QString& message) {
    if (type == QtWarningMsg && capturedWarnings)
        capturedWarnings->append(message);
}

} // namespace

// `init()` gives each test a fresh engine and an open window whose first frame is already out.
// Tests about what happens before that moment, or about `prepare()`, build a second engine and
// host of their own; the theme and scaffold tests use only the shared engine.
class HostWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void opensTheTitledWindowAtItsLogicalGeometry();
    void showsThePageGradientInTheFirstFrame();
    void tellsTheFirstFrameOnlyOnce();
    void runsWorkAfterTheFirstFrame();
    void opensAPreparedWindow();
    void warnsOfAFileItCannotPrepare();
    void themeHoldsTheBrandColours_data();
    void themeHoldsTheBrandColours();
    void scaffoldPlacesItsChildOnThePage();

private:
    // Declared in the order they are built. Members are destroyed in reverse, which is also the
    // order `cleanup()` uses.
    std::unique_ptr<QQmlApplicationEngine> _engine;
    std::unique_ptr<host::HostWindow> _host;
    std::unique_ptr<QSignalSpy> _firstFrame;
};

void HostWindowTest::init() {
    _engine = std::make_unique<QQmlApplicationEngine>();
    _host = std::make_unique<host::HostWindow>();
    // The spy must exist before `open()`, or a signal sent during the call would be missed.
    _firstFrame = std::make_unique<QSignalSpy>(_host.get(), &host::HostWindow::firstFrameShown);
    QVERIFY(_host->open(*_engine));
    QVERIFY(_host->window());
    // The count is looked at first because `wait()` only notices a further emission. With the one
    // signal already in, it would run to the limit and fail.
    QVERIFY(_firstFrame->count() == 1 || _firstFrame->wait(firstFrameLimitMs));
}

// Takes things down in reverse: the spy before the host it watches, the host before the engine it
// was opened with.
void HostWindowTest::cleanup() {
    _firstFrame.reset();
    _host.reset();
    _engine.reset();
}

void HostWindowTest::opensTheTitledWindowAtItsLogicalGeometry() {
    QQuickWindow* window = _host->window();
    QCOMPARE(window->title(), QStringLiteral("VPN Lindra"));
    QCOMPARE(window->size(), QSize(1280, 720));
    QCOMPARE(window->position(), QPoint(10, 10));
    QVERIFY(window->isVisible());
    // The window's own colour, all that could be seen before the first frame.
    QCOMPARE(window->color(), QColor::fromRgba(0xFF0B1210));
    // First emission, first argument: the signal carries the window itself.
    QCOMPARE(_firstFrame->constFirst().constFirst().value<QQuickWindow*>(), window);
}

void HostWindowTest::showsThePageGradientInTheFirstFrame() {
    const QImage frame = _host->window()->grabWindow();
    // The sizes agree only at a device pixel ratio of 1. At 2 the image would be 2560 x 1440 and
    // the pixel positions below would hit other parts of the gradient.
    QCOMPARE(frame.size(), QSize(1280, 720));

    const QRgb top = frame.pixel(640, 0);
    const QRgb middle = frame.pixel(640, 396); // 55 % of the height
    const QRgb bottom = frame.pixel(640, 719);
    QVERIFY2(isNear(top, 0xFF153D2E), describe(top));
    QVERIFY2(isNear(middle, 0xFF0B1210), describe(middle));
    QVERIFY2(isNear(bottom, 0xFF080C0A), describe(bottom));
    // The page spans the whole width.
    QVERIFY2(isNear(frame.pixel(0, 0), 0xFF153D2E), describe(frame.pixel(0, 0)));
    // The opposite corner, so a page that stops short on the right or at the bottom is noticed
    // too.
    QVERIFY2(isNear(frame.pixel(1279, 719), 0xFF080C0A), describe(frame.pixel(1279, 719)));
}

// `init()` has already seen the one signal, so a second frame is forced here and must not add
// another.
void HostWindowTest::tellsTheFirstFrameOnlyOnce() {
    QQuickWindow* window = _host->window();
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    window->update();
    QVERIFY(swapped.wait(firstFrameLimitMs));
    // Delivers what the swap may have queued, so that a late second signal is counted below.
    QCoreApplication::processEvents();
    QCOMPARE(_firstFrame->count(), 1);
}

// Covers work handed over before the first frame, after it, and for a context that no longer
// exists. It needs its own host, as the shared one is past its first frame.
void HostWindowTest::runsWorkAfterTheFirstFrame() {
    QQmlApplicationEngine engine;
    host::HostWindow host;
    QList<QQuickWindow*> early;
    QList<QQuickWindow*> gone;
    auto goneContext = std::make_unique<QObject>();
    host.afterFirstFrame(this, [&early](QQuickWindow* window) { early.append(window); });
    host.afterFirstFrame(goneContext.get(), [&gone](QQuickWindow* window) { gone.append(window); });
    // The context goes while its work is still waiting; that work must then be dropped, not run.
    goneContext.reset();

    QSignalSpy firstFrame(&host, &host::HostWindow::firstFrameShown);
    QVERIFY(host.open(engine));
    // `open()` itself must not run the work; it waits for the frame.
    QVERIFY(early.isEmpty());
    QVERIFY(firstFrame.wait(firstFrameLimitMs));
    QCOMPARE(early, QList<QQuickWindow*>{host.window()});
    QVERIFY(gone.isEmpty());

    QList<QQuickWindow*> late;
    host.afterFirstFrame(this, [&late](QQuickWindow* window) { late.append(window); });
    // No event loop runs between the registration and this check, so late work has to run inside
    // `afterFirstFrame()` itself.
    QCOMPARE(late, QList<QQuickWindow*>{host.window()});
    QSignalSpy swapped(host.window(), &QQuickWindow::frameSwapped);
    host.window()->update();
    QVERIFY(swapped.wait(firstFrameLimitMs));
    QCoreApplication::processEvents();
    // A further frame repeats neither the early nor the late work.
    QCOMPARE(early.size(), 1);
    QCOMPARE(late.size(), 1);
}

void HostWindowTest::opensAPreparedWindow() {
    QQmlApplicationEngine engine;
    FileRequests requests;
    engine.addUrlInterceptor(&requests);
    host::HostWindow host;
    // The pattern matches any message with a character in it, so one warning from here on fails
    // the test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    host.prepare(engine, {QStringLiteral("SignInScreen.qml")});
    // The window's file and the prepared screen's load before the window is asked for.
    QTRY_VERIFY(requests.names().contains(QStringLiteral("SignInScreen.qml")));
    // Checked without retrying: by the time the screen's file is asked for, the window's must have
    // been asked for already.
    QVERIFY(requests.names().contains(QStringLiteral("Main.qml")));

    QSignalSpy firstFrame(&host, &host::HostWindow::firstFrameShown);
    QVERIFY(host.open(engine));
    // The engine holds only a pointer to the interceptor, and `requests`, declared after `engine`,
    // is destroyed first.
    engine.removeUrlInterceptor(&requests);
    QCOMPARE(host.window()->title(), QStringLiteral("VPN Lindra"));
    QVERIFY(firstFrame.wait(firstFrameLimitMs));
    // The prepared screen loads to the end: it can be made.
    QQmlComponent screen(&engine, QUrl(QStringLiteral("qrc:/qt/qml/VpnLindra/SignInScreen.qml")),
                         QQmlComponent::Asynchronous);
    QTRY_COMPARE(screen.status(), QQmlComponent::Ready);
}

void HostWindowTest::warnsOfAFileItCannotPrepare() {
    QQmlApplicationEngine engine;
    host::HostWindow host;
    {
        // Declared before the guard, so the list outlives it. The guard also runs when a check
        // below returns early, and no later message can reach a list that is gone.
        QStringList warnings;
        capturedWarnings = &warnings;
        const QtMessageHandler previous = qInstallMessageHandler(captureWarning);
        const auto restore = qScopeGuard([previous] {
            qInstallMessageHandler(previous);
            capturedWarnings = nullptr;
        });
        host.prepare(engine, {QStringLiteral("NoSuchScreen.qml")});
        // Loading may finish after `prepare()` returns, so the warning is waited for.
        QTRY_COMPARE(warnings.size(), 1);
        const QString& warning = warnings.constFirst();
        QVERIFY2(warning.startsWith(QStringLiteral("A window file cannot be prepared: ")),
                 qPrintable(warning));
        QVERIFY2(warning.contains(QStringLiteral("qrc:/qt/qml/VpnLindra/NoSuchScreen.qml")),
                 qPrintable(warning));
    }
    // The window itself still opens.
    QVERIFY(host.open(engine));
    QVERIFY(host.window()->isVisible());
}

void HostWindowTest::themeHoldsTheBrandColours_data() {
    QTest::addColumn<QString>("token");
    QTest::addColumn<QRgb>("argb");

    QTest::newRow("brand green") << "brandGreen" << QRgb(0xFF52B788);
    QTest::newRow("deep green") << "deepGreen" << QRgb(0xFF2D6A4F);
    QTest::newRow("surface green") << "surfaceGreen" << QRgb(0xFF16352A);
    QTest::newRow("page background") << "pageBackground" << QRgb(0xFF0B1210);
    QTest::newRow("text on brand green") << "onBrand" << QRgb(0xFF062016);
    QTest::newRow("error") << "error" << QRgb(0xFFCF6679);
    QTest::newRow("gradient top") << "pageGradientTop" << QRgb(0xFF153D2E);
    // The same value as the page background, and the one the window's own colour is compared with
    // above.
    QTest::newRow("gradient middle") << "pageGradientMiddle" << QRgb(0xFF0B1210);
    QTest::newRow("gradient bottom") << "pageGradientBottom" << QRgb(0xFF080C0A);
}

void HostWindowTest::themeHoldsTheBrandColours() {
    QFETCH(QString, token);
    QFETCH(QRgb, argb);

    // A theme token is reachable only from QML, so a small object is compiled that copies it into
    // a property C++ can read. For the "error" row its binding is `Theme.error`.
    QQmlComponent component(_engine.get());
    component.setData(QStringLiteral("import QtQuick\nimport VpnLindra\n"
                                     "QtObject { readonly property color value: Theme.%1 }")
                          .arg(token)
                          .toUtf8(),
                      QUrl());
    // `create()` returns null when the text does not compile, and otherwise an object the caller
    // owns.
    std::unique_ptr<QObject> reader(component.create());
    QVERIFY2(reader, qPrintable(component.errorString()));
    // Compared exactly, alpha included: no rendering lies between the token and this value.
    QCOMPARE(reader->property("value").value<QColor>().rgba(), argb);
}

void HostWindowTest::scaffoldPlacesItsChildOnThePage() {
    QQmlComponent component(_engine.get());
    component.setData("import QtQuick\nimport VpnLindra\n"
                      "AppScaffold { width: 200; height: 100; child: Item { objectName: \"page\" } }",
                      QUrl());
    std::unique_ptr<QObject> scaffold(component.create());
    QVERIFY2(scaffold, qPrintable(component.errorString()));
    // `findChild` follows object ownership, while the checks below follow `parentItem()`, the
    // visual tree that decides where the page is drawn. The page must sit in the content item, and
    // that directly in the scaffold.
    auto* page = scaffold->findChild<QQuickItem*>(QStringLiteral("page"));
    QVERIFY(page);
    QCOMPARE(page->parentItem()->objectName(), QStringLiteral("appScaffoldContent"));
    QCOMPARE(page->parentItem()->parentItem(), qobject_cast<QQuickItem*>(scaffold.get()));
}

// Creates the application object that windows and the waits' event loop need.
QTEST_MAIN(HostWindowTest)
#include "tst_host_window.moc"
