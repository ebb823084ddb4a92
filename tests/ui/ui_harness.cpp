/*
 * Shows a piece of QML in a real window and lets tests look up, click, read and photograph what is
 * visible in it. The constructor compiles the source, places the root item in the window and waits
 * for exposure, leaving a message in _problem if a step fails. Lookups walk the tree of visual
 * children and skip hidden branches, so they find only items that count as visible. Clicks and
 * screenshots let the event loop run for a while, so bindings and animations can catch up.
 */
#include "ui_harness.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace ui_testing {

// Depth first, with the item itself tested before its children; the first match wins when names
// repeat.
QQuickItem* findVisible(QQuickItem* item, const QString& name) {
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findVisible(child, name))
            return found;
    }
    return nullptr;
}

namespace {

// Unlike findVisible(), the walk goes on below a match, so nested items of the same name are
// collected too.
void collectNamed(QQuickItem* item, const QString& name, QList<QQuickItem*>& found) {
    if (!item || !item->isVisible())
        return;
    if (item->objectName() == name)
        found << item;
    for (QQuickItem* child : item->childItems())
        collectNamed(child, name, found);
}

// A Text, TextEdit or TextInput of Qt Quick, or a Text made in QML (LiveText, a line whose changes
// are announced).
bool showsText(const QQuickItem* item) {
    const QMetaObject* type = item->metaObject();
    if (QByteArray(type->className()).startsWith("QQuickText"))
        return true;
    // A type made in QML has a class name such as LiveText_QMLTYPE_12, so the loop climbs to the
    // first base that isn't one. Only an exact QQuickText counts there.
    while (type && QByteArray(type->className()).contains("_QMLTYPE_"))
        type = type->superClass();
    return type && QByteArray(type->className()) == "QQuickText";
}

void collectTexts(QQuickItem* item, QStringList& texts) {
    if (!item || !item->isVisible())
        return;
    if (showsText(item)) {
        const QString text = item->property("text").toString();
        if (!text.isEmpty())
            texts << text;
    }
    QList<QQuickItem*> children = item->childItems();
    // Siblings are read from top to bottom by scene position, and the stable sort keeps child
    // order for equal heights: tops at 40, 10 and 40 give the second, first, third. Each child's
    // whole subtree is then read before the next sibling.
    std::stable_sort(children.begin(), children.end(), [](QQuickItem* a, QQuickItem* b) {
        return a->mapToScene(QPointF(0, 0)).y() < b->mapToScene(QPointF(0, 0)).y();
    });
    for (QQuickItem* child : children)
        collectTexts(child, texts);
}

} // namespace

QmlWindow::QmlWindow(const QByteArray& source, const QVariantMap& properties, QSize size)
    : _window(std::make_unique<QQuickWindow>()) {
    _engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    _window->resize(size);
    _window->setColor(Qt::black);
    QQmlComponent component(&_engine);
    // The source comes from memory, so the URL serves as its base for relative imports and its
    // name in error messages.
    component.setData(source, QUrl(QStringLiteral("qrc:/ui_tests/View.qml")));
    if (component.isError()) {
        _problem = component.errorString();
        return;
    }
    QObject* made = component.createWithInitialProperties(properties);
    _root = qobject_cast<QQuickItem*>(made);
    if (!_root) {
        _problem = component.errorString();
        delete made;
        return;
    }
    // Sets the visual parent only. It does not pass on QObject ownership, which is why the
    // destructor deletes the root.
    _root->setParentItem(_window->contentItem());
    _root->setSize(QSizeF(size));
    _window->show();
    if (!QTest::qWaitForWindowExposed(_window.get()))
        _problem = QStringLiteral("the window was not exposed");
    settle();
}

QmlWindow::~QmlWindow() {
    // Runs before the members are destroyed, so the item goes while its window and engine still
    // exist.
    delete _root;
}

QQuickItem* QmlWindow::find(const QString& objectName) const {
    return findVisible(_window->contentItem(), objectName);
}

QList<QQuickItem*> QmlWindow::findAll(const QString& objectName) const {
    QList<QQuickItem*> found;
    collectNamed(_window->contentItem(), objectName, found);
    return found;
}

void QmlWindow::click(QQuickItem* item) const {
    // An item of 80 by 20 at scene position (100, 50) is clicked at (140, 60). The event goes to
    // the window, so an item lying on top may receive it instead.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(_window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    settle();
}

QImage QmlWindow::grab() const {
    return _window->grabWindow();
}

bool QmlWindow::screenshot(const QString& name) const {
    // Waits 250 ms so that short transitions can end before the frame is taken.
    settle(250);
    const QImage frame = grab();
    return !frame.isNull() && frame.save(QDir(screenshotDirectory()).filePath(name + QStringLiteral(".png")));
}

void QmlWindow::settle(int milliseconds) {
    QTest::qWait(milliseconds);
}

// A null or hidden item gives an empty list. An item's own text comes before that of its children.
QStringList visibleTexts(QQuickItem* item) {
    QStringList texts;
    collectTexts(item, texts);
    return texts;
}

QString screenshotDirectory() {
    QString directory = QStringLiteral(VPNLINDRA_SCREENSHOT_DIR);
    // Creates missing parent directories as well and does no harm when the path already exists.
    QDir().mkpath(directory);
    return directory;
}

} // namespace ui_testing
