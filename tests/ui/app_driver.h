#pragma once

// The whole application as vpn_lindra starts it (the start sequence, the root window of the QML
// module, the one client flow), on the machine a test gives it, worked as a person would.

#include "app/app_bootstrap.h"

#include <QQmlApplicationEngine>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QQuickItem;
class QQuickWindow;
class WindowsHostEmulator;

namespace ui_testing {

// A machine of memory and loopback for the start sequence: these stores, the host emulator as the
// registry, the command runner and the core's launcher, every directory in `home`, the product's
// settings, the Windows data plane on the emulator, and an API at a loopback port where nothing
// listens.
// Points the process's settings (written under `home`) at that machine: the country service on
// loopback, and the server's address the emulated machine knows, a documentation address that only
// names the bypass route it is asked about. False when the override cannot be written.
bool useEmulatedMachineSettings(const QString& home);

app::AppPlatform emulatedPlatform(KeyValueStore& preferences, KeyValueStore& secure,
                                  WindowsHostEmulator& host, const QString& home);

// Works a window of the application as a person would: items found by objectName in the window
// (popups included), pressed with the mouse, typed into with the keyboard, and the window grabbed
// into build/screenshots/.
class WindowDriver {
public:
    virtual ~WindowDriver() = default;
    // The window worked, or null while there is none.
    virtual QQuickWindow* window() const = 0;

    // The visible item with this objectName anywhere in the window, or null.
    QQuickItem* find(const QString& objectName) const;
    // The text property of that item, or "<name not shown>".
    QString text(const QString& objectName) const;
    // The visible texts under that item, top to bottom.
    QStringList texts(const QString& objectName) const;
    // Presses and releases the left button at the item's centre once it is shown (within 5 s);
    // false when it is not.
    bool click(const QString& objectName) const;
    // Types `text` key by key into the item that has the keyboard focus.
    void type(const QString& text) const;
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const;
    // Lets animations end, then writes build/screenshots/<name>.png; false when it failed.
    bool screenshot(const QString& name) const;
};

class AppDriver : public WindowDriver {
public:
    AppDriver(app::AppPlatform platform, app::StartTimings timings = {});
    // Ends the root first, then the QML engine, in the program's order.
    ~AppDriver() override;
    AppDriver(const AppDriver&) = delete;
    AppDriver& operator=(const AppDriver&) = delete;

    // The engine the window is loaded into, before start() (an URL interceptor, for example).
    QQmlApplicationEngine& engine() { return *_engine; }
    // Runs the start sequence to its end: true when the window came up; how long it took.
    bool start();
    std::chrono::milliseconds startTime() const { return _startTime; }

    app::AppBootstrap& bootstrap() { return *_bootstrap; }
    // Ends the root as the program's end does, leaving the QML engine (and its window) for now.
    void endRoot() { _bootstrap.reset(); }
    ClientAppState* clientApp() const { return _bootstrap->clientApp(); }
    // Null once the root has ended.
    QQuickWindow* window() const override;

private:
    std::unique_ptr<QQmlApplicationEngine> _engine;
    std::unique_ptr<app::AppBootstrap> _bootstrap;
    std::chrono::milliseconds _startTime{0};
};

} // namespace ui_testing
