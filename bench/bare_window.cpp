// bench_bare_window: the smallest Qt Quick program that shows a window like vpn_lindra's, the
// baseline of bench/startup. With --reference it shows the reference screen: plain Qt Quick
// content, what any first screen draws at least. It reports its first frame the way vpn_lindra does
// (VPNLINDRA_REPORT_FIRST_FRAME, VPNLINDRA_FIRST_FRAME_PNG).

#include "app/first_frame_report.h"

#include <QColor>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstring>

int main(int argc, char* argv[]) {
    const bool reference = argc > 1 && std::strcmp(argv[1], "--reference") == 0;
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    engine.load(QUrl(reference ? QStringLiteral("qrc:/qt/qml/BenchBare/ReferenceScreen.qml")
                               : QStringLiteral("qrc:/qt/qml/BenchBare/BareWindow.qml")));
    auto* window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window)
        return 1;
    // The page background of the product's Theme, so that both programs fill the same colour.
    window->setColor(QColor::fromRgba(0xFF0B1210));
    // frameSwapped may come from the render thread; the window as context delivers it here.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [window] { host::reportFirstFrame(window); },
        Qt::SingleShotConnection);
    return application.exec();
}
