#include "app/host_window.h"

#include "app/host_geometry.h"
#include "app/host_platform.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(VpnLindraPlugin)
Q_IMPORT_QML_PLUGIN(VpnLindra_L10nPlugin)

namespace host {

namespace {

const char* const moduleDirectory = "qrc:/qt/qml/VpnLindra/";
const char* const mainQml = "Main.qml";

QUrl moduleFile(const QString& file) {
    return QUrl(QString::fromLatin1(moduleDirectory) + file);
}

void addModuleImportPath(QQmlApplicationEngine& engine) {
    // Qt 6.4 does not yet search the modules' standard resource directory by itself.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

QQuickWindow* rootWindow(const QQmlApplicationEngine& engine) {
    const QList<QObject*> roots = engine.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.constFirst());
}

} // namespace

HostWindow::HostWindow(QObject* parent) : QObject(parent) {}

HostWindow::~HostWindow() {
    releasePrepared();
}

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

void HostWindow::prepare(QQmlApplicationEngine& engine, const QStringList& moduleFiles) {
    addModuleImportPath(engine);
    QStringList files{QString::fromLatin1(mainQml)};
    files.append(moduleFiles);
    for (const QString& file : files) {
        auto* load = new QQmlComponent(&engine, moduleFile(file), QQmlComponent::Asynchronous, &engine);
        connect(load, &QQmlComponent::statusChanged, this, [load](QQmlComponent::Status status) {
            if (status == QQmlComponent::Error)
                qWarning().noquote() << "A window file cannot be prepared:" << load->errorString();
        });
        _prepared.emplace_back(load);
    }
    // Every screen's first texts need the font database and the application font's faces: read
    // here, they cost nothing while the loads above go on.
    QFont font = QGuiApplication::font();
    static_cast<void>(QFontMetricsF(font).height());
    font.setBold(true);
    static_cast<void>(QFontMetricsF(font).height());
}

bool HostWindow::open(QQmlApplicationEngine& engine) {
    addModuleImportPath(engine);
    // A load that prepare() began is waited for here, not begun again.
    engine.load(moduleFile(QString::fromLatin1(mainQml)));
    releasePrepared();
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

void HostWindow::releasePrepared() {
    for (const QPointer<QQmlComponent>& load : _prepared)
        delete load.data();
    _prepared.clear();
}

void HostWindow::onFirstFrameSwapped() {
    if (!_window)
        return;
    revealNativeWindow(*_window);
    _firstFrameShown = true;
    Q_EMIT firstFrameShown(_window);
}

} // namespace host
