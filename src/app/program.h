#pragma once

#include "app/single_instance.h"
#include "app/termination_requests.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <functional>
#include <memory>

class QQmlApplicationEngine;
class TrayShell;

namespace app {

class AppBootstrap;

// The program's life: one instance per user session. The first start runs the start sequence,
// then, once its window shows, the tray and what closing the window means; it brings its window to
// the front when a later start asks. A later start asks the running one to raise its window and
// ends the event loop with 0 before it builds any interface or touches the VPN.
class Program : public QObject {
    Q_OBJECT
public:
    explicit Program(QObject* parent = nullptr);
    ~Program() override;

    // Claims the instance and goes on as the first or a later start, without waiting.
    void start();

Q_SIGNALS:
    // The window's first frame has been drawn (first start only).
    void firstFrameShown(QQuickWindow* window);

private:
    static QCoro::Task<> _run(QPointer<Program> self);
    void _open();
    void _attachShell(QQuickWindow* window);
    void _raise();
    void _terminate();

    SingleInstance _instance;
    TerminationRequests _termination;
    // The per-user application-support directory, below which the engine keeps diag.log.
    std::function<QString()> _appSupportDirectory;
    // Declared in the order of the start; ended in reverse, the window's engine last.
    std::unique_ptr<QQmlApplicationEngine> _engine;
    std::unique_ptr<AppBootstrap> _bootstrap;
    std::unique_ptr<TrayShell> _shell;
};

} // namespace app
