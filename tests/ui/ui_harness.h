#pragma once

// Loading the application's QML offscreen and working it as a person would: items are found by
// objectName, pressed with the mouse or the keyboard, and the window is grabbed for screenshots.

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QQmlEngine>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QQuickItem;
class QQuickWindow;

namespace ui_testing {

// A window of the given size with the QML `source` (imports included) as its content.
class QmlWindow {
public:
    QmlWindow(const QByteArray& source, const QVariantMap& properties = {}, QSize size = QSize(420, 780));
    ~QmlWindow();
    QmlWindow(const QmlWindow&) = delete;
    QmlWindow& operator=(const QmlWindow&) = delete;

    // Empty when the window came up; otherwise why not.
    QString problem() const { return _problem; }
    QQmlEngine& engine() { return _engine; }
    QQuickWindow* window() const { return _window.get(); }
    QQuickItem* root() const { return _root; }

    // The visible item with this objectName anywhere in the window (popups included), or null.
    QQuickItem* find(const QString& objectName) const;
    // Every visible item with this objectName, in the order of the item tree (later popups last).
    QList<QQuickItem*> findAll(const QString& objectName) const;
    // Presses and releases the left button at the centre of the item (or at `offset` in it).
    void click(QQuickItem* item) const;
    // Renders a frame and writes it to build/screenshots/<name>.png; false when it failed.
    bool screenshot(const QString& name) const;
    // The window's current frame.
    QImage grab() const;
    // Lets pending events, bindings and animations run for a while.
    static void settle(int milliseconds = 50);

private:
    QQmlEngine _engine;
    std::unique_ptr<QQuickWindow> _window;
    QQuickItem* _root = nullptr;
    QString _problem;
};

// The first visible item with this objectName under `item` (itself included), in the order of the
// item tree, or null.
QQuickItem* findVisible(QQuickItem* item, const QString& name);
// The text of every visible Text/TextEdit/TextField under `item` (itself included), in order.
QStringList visibleTexts(QQuickItem* item);
// The directory the screenshots go to (created when missing).
QString screenshotDirectory();

} // namespace ui_testing
