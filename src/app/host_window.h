#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <functional>
#include <vector>

class QQmlApplicationEngine;
class QQmlComponent;

namespace host {

// The application's top-level window: loads the QML module's Main window into
// the engine, gives it its title and geometry and shows it so that the page background, not an
// empty frame, is the first thing seen. Qt owns the native window, the window class and the
// message loop; closing the window ends QGuiApplication::exec with 0.
class HostWindow : public QObject {
    Q_OBJECT

public:
    explicit HostWindow(QObject* parent = nullptr);
    ~HostWindow() override;

    // Begins loading the window's QML, and `moduleFiles` (files of the same QML module that the
    // window makes later, such as its first screen), on the engine's loader thread; meanwhile it
    // readies the text system on this thread: the font database and the application font, regular
    // and bold. open() then finds all of it loaded. A file that cannot be loaded is warned about.
    void prepare(QQmlApplicationEngine& engine, const QStringList& moduleFiles);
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
    // Ends the loads that prepare() began; what they loaded stays with the engine while it is used.
    void releasePrepared();

    QPointer<QQuickWindow> _window;
    // The loads prepare() began, until open(); each belongs to the engine.
    std::vector<QPointer<QQmlComponent>> _prepared;
    bool _firstFrameShown = false;
};

} // namespace host
