#include "app/host_window.h"

#include "app/host_geometry.h"
#include "app/host_platform.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(VpnLindraPlugin)
Q_IMPORT_QML_PLUGIN(VpnLindra_L10nPlugin)

namespace host {

namespace {

const char* const mainQml = "qrc:/qt/qml/VpnLindra/Main.qml";

QQuickWindow* rootWindow(const QQmlApplicationEngine& engine) {
    const QList<QObject*> roots = engine.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.constFirst());
}

} // namespace

HostWindow::HostWindow(QObject* parent) : QObject(parent) {}

QQuickWindow* HostWindow::window() const {
    return _window;
}

void HostWindow::afterFirstFrame(const QObject* context, std::function<void(QQuickWindow*)> work) {
    if (_firstFrameShown) {
        work(_window);
        return;
    }
    connect(this, &HostWindow::firstFrameShown, context, std::move(work), Qt::SingleShotConnection);
}

bool HostWindow::open(QQmlApplicationEngine& engine) {
    // Qt 6.4 does not yet search the modules' standard resource directory by itself.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QString::fromLatin1(mainQml)));
    _window = rootWindow(engine);
    if (!_window)
        return false;

    _window->setTitle(QString::fromUtf8(windowTitle));
    const WindowRect logical = logicalWindowRect;
    _window->setGeometry(logical.x, logical.y, logical.width, logical.height);
    // frameSwapped comes from the render thread with a threaded render loop; this receiver makes
    // the call arrive on the GUI thread.
    connect(_window, &QQuickWindow::frameSwapped, this, &HostWindow::onFirstFrameSwapped,
            Qt::SingleShotConnection);
    _window->create();
    prepareNativeWindow(*_window);
    _window->show();
    return true;
}

void HostWindow::onFirstFrameSwapped() {
    if (!_window)
        return;
    revealNativeWindow(*_window);
    _firstFrameShown = true;
    Q_EMIT firstFrameShown(_window);
}

} // namespace host
