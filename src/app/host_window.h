#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <functional>

class QQmlApplicationEngine;

namespace host {

// The application's top-level window: loads the QML module's Main window into
// the engine, gives it its title and geometry and shows it so that the page background, not an
// empty frame, is the first thing seen. Qt owns the native window, the window class and the
// message loop; closing the window ends QGuiApplication::exec with 0.
class HostWindow : public QObject {
    Q_OBJECT

public:
    explicit HostWindow(QObject* parent = nullptr);

    // Loads and shows the window; false when the QML cannot be loaded or gives no window.
    bool open(QQmlApplicationEngine& engine);

    QQuickWindow* window() const;
    // Runs `work` with the window now if the first frame has been drawn, else when it is, unless
    // `context` has gone by then.
    void afterFirstFrame(const QObject* context, std::function<void(QQuickWindow*)> work);

Q_SIGNALS:
    // The first frame has been drawn and the window is visible; emitted once, on the GUI thread.
    void firstFrameShown(QQuickWindow* window);

private:
    void onFirstFrameSwapped();

    QPointer<QQuickWindow> _window;
    bool _firstFrameShown = false;
};

} // namespace host
