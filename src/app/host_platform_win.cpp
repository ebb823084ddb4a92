// Qt glue of the Windows host: hands the native window of a QWindow to the Qt-free helpers and
// follows the user's app theme through a native event filter.

#include "app/host_platform.h"

#include "app/host_geometry.h"
#include "app/host_window_win.h"
#include "app/system_theme_win.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QWindow>

#include <windows.h>

namespace host {

namespace {

HWND nativeHandle(QWindow& window) {
    return reinterpret_cast<HWND>(window.winId());
}

// Re-applies the title-bar theme when Windows announces a change of the app theme or of the
// colourisation. It consumes nothing: Qt sees the same messages.
class SystemThemeFollower : public QObject, public QAbstractNativeEventFilter {
public:
    SystemThemeFollower(HWND window, QObject* parent) : QObject(parent), _window(window) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "windows_generic_MSG")
            return false;
        const auto* msg = static_cast<const MSG*>(message);
        if (msg->hwnd == _window && isSystemThemeChange(msg->message, msg->lParam))
            applySystemTheme(_window);
        return false;
    }

private:
    HWND _window;
};

} // namespace

void prepareNativeWindow(QWindow& window) {
    const HWND handle = nativeHandle(window);
    setCloaked(handle, true);
    const WindowRect logical = logicalWindowRect;
    placeWindow(handle, physicalWindowRect(logical, dpiOfMonitorNear(logical.x, logical.y)));
    applyProgramIcon(handle);
    applySystemTheme(handle);
    new SystemThemeFollower(handle, &window);
}

void revealNativeWindow(QWindow& window) {
    setCloaked(nativeHandle(window), false);
}

} // namespace host
