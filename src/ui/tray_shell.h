#pragma once

#include "ui/tray_controller.h"
#include "ui/tray_notifier.h"
#include "ui/window_close_policy.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class Clipboard;
class ClientAppState;
class LocaleController;
class QQmlEngine;
class QWindow;
class VpnConnectScreenState;

// The program's life in the desktop around its window: the tray icon bound to the main screen's
// VPN, the notices, closing the window into the tray, quitting with the VPN taken down first,
// bringing the window back, and the support report on the clipboard.
//
// It follows whichever main screen the client flow shows; while nobody is signed in the tray shows
// the VPN off and offers no power action.
class TrayShell : public QObject {
    Q_OBJECT
public:
    // The engine's working directory (which holds diag.log), asked when a report is made.
    using EngineDirectory = std::function<QString()>;

    // `locale` and `clipboard` must outlive the shell.
    TrayShell(LocaleController& locale, Clipboard& clipboard, EngineDirectory engineDirectory,
              WindowClosePolicyTimings timings = {}, QObject* parent = nullptr);
    ~TrayShell() override;

    // Binds the shell to the running client flow and the program's window, shows the tray icon
    // (made from `engine`) where the system has a tray, and takes over what closing the window
    // means: from now on the program ends through exitReady() only.
    void attach(ClientAppState* flow, QWindow* window, QQmlEngine& engine);

    // Shows the window (again), in front, and gives it the focus.
    void raiseWindow();

    // The support report as "copy diagnostics" puts it on the clipboard.
    QString diagnosticsText() const;

    TrayController& tray() { return _tray; }
    WindowClosePolicy& closePolicy() { return _closePolicy; }
    const VpnView& view() const { return _tray.view(); }

Q_SIGNALS:
    // The user quit (from the tray, or by closing the window while nothing keeps the program in
    // the tray) and the VPN is down: the program ends now.
    void exitReady();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<> _disconnect(QPointer<VpnConnectScreenState> screen);
    void _followMainScreen();
    void _updateView();
    void _copyDiagnostics();

    LocaleController& _locale;
    Clipboard& _clipboard;
    EngineDirectory _engineDirectory;
    TrayController _tray;
    TrayNotifier _notifier;
    WindowClosePolicy _closePolicy;
    QPointer<ClientAppState> _flow;
    QPointer<VpnConnectScreenState> _screen;
    QMetaObject::Connection _screenChanges;
    QMetaObject::Connection _figureChanges;
    QPointer<QWindow> _window;
};
