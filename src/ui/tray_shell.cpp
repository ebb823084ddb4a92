/*
 * Joins the main screen, the tray, the notices and the rule for closing the window. Changes of the
 * screen or its figures meet in _updateView(), which builds one VpnView and gives it to the
 * notifier, the close policy and the tray. The other way, the tray's signals reach the screen, the
 * window, the clipboard or the policy's quit. attach() must run before there is a screen to follow
 * or a window to guard.
 */
#include "ui/tray_shell.h"

#include "common/async.h"
#include "l10n/locale_controller.h"
#include "platform/clipboard.h"
#include "ui/client_app.h"
#include "ui/diagnostics_report.h"
#include "ui/session_figures_view.h"
#include "ui/vpn_connect_screen.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QWindow>

namespace {

// The session's lifecycle as the main screen shows it.
VpnLifecycle lifecycleOf(const VpnView& view) {
    // Busy is tested first because it changes the meaning of connected: busy and connected is a
    // disconnect under way, busy and not connected a connect.
    if (view.busy)
        return view.connected ? VpnLifecycle::disconnecting : VpnLifecycle::connecting;
    return view.connected ? VpnLifecycle::connected : VpnLifecycle::disconnected;
}

} // namespace

// The policy's callback reads _screen when it is called, so it disconnects the screen of that
// moment, not the one present at construction.
TrayShell::TrayShell(LocaleController& locale, Clipboard& clipboard, EngineDirectory engineDirectory,
                     WindowClosePolicyTimings timings, QObject* parent)
    : QObject(parent), _locale(locale), _clipboard(clipboard), _engineDirectory(std::move(engineDirectory)),
      _tray(locale), _closePolicy([this] { return _disconnect(_screen); }, timings) {
    connect(&_notifier, &TrayNotifier::notice, &_tray, &TrayController::showNotice);
    connect(&_closePolicy, &WindowClosePolicy::keptInTray, this, [this] {
        _tray.showNotice({TrayNotice::Kind::keptInTray, {}});
    });
    // The notifier must know before the VPN goes down; otherwise a quit would be announced as a
    // dropped connection.
    connect(&_closePolicy, &WindowClosePolicy::disconnectStarting, &_notifier,
            &TrayNotifier::expectDisconnect);
    connect(&_closePolicy, &WindowClosePolicy::exitReady, this, &TrayShell::exitReady);

    connect(&_tray, &TrayController::powerToggled, this, [this] {
        if (_screen)
            _screen->toggle();
    });
    connect(&_tray, &TrayController::showWindowRequested, this, &TrayShell::raiseWindow);
    connect(&_tray, &TrayController::copyDiagnosticsRequested, this, &TrayShell::_copyDiagnostics);
    connect(&_tray, &TrayController::quitRequested, this,
            [this] { async::fireAndForget(_closePolicy.quit()); });
}

TrayShell::~TrayShell() {
    // Removed while the shell is still whole, so that no close event reaches it during its
    // destruction.
    if (_window)
        _window->removeEventFilter(this);
}

void TrayShell::attach(ClientAppState* flow, QWindow* window, QQmlEngine& engine) {
    _flow = flow;
    _window = window;
    if (_flow)
        connect(_flow, &ClientAppState::mainScreenChanged, this, &TrayShell::_followMainScreen);
    // Runs before the tray is shown, so that the icon appears with the current state from the
    // start.
    _followMainScreen();

    // When show() returns false, the policy learns that there is no tray to keep the program in.
    _closePolicy.setTrayAvailable(_tray.show(engine));
    // The policy decides when the program ends, not the last window going away.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    if (_window)
        _window->installEventFilter(this);
}

void TrayShell::_followMainScreen() {
    VpnConnectScreenState* screen = _flow ? _flow->mainScreen() : nullptr;
    if (screen != _screen) {
        // Without this, a replaced screen that still lives would go on triggering updates.
        disconnect(_screenChanges);
        disconnect(_figureChanges);
        _screen = screen;
        if (_screen) {
            _screenChanges = connect(_screen, &VpnConnectScreenState::changed, this, &TrayShell::_updateView);
            _figureChanges =
                connect(_screen->figures(), &SessionFiguresView::changed, this, &TrayShell::_updateView);
        }
    }
    // Also needed when there is no screen: that is how the tray comes to show the signed-out
    // state.
    _updateView();
}

void TrayShell::_updateView() {
    VpnView view;
    if (_screen && !_screen->disposed()) {
        view.connected = _screen->connected();
        view.busy = _screen->busy();
        view.errorText = _screen->errorText();
        view.figures = _screen->figures()->summary();
    } else {
        // A main screen that ends takes its VPN down on purpose (sign-out, a rejected session).
        _notifier.expectDisconnect();
        // The expectation above has to be set before _notifier.setView(), which looks at it when a
        // connected view is followed by one that is not. If no disconnect follows, the next
        // connection clears it.
        view.signedOut = true;
    }
    // A notice emitted here is shown while the tray still holds the previous view. That does no
    // harm, as a notice carries its own details and does not read the view.
    _notifier.setView(view);
    _closePolicy.setView(view);
    _tray.setView(view);
}

void TrayShell::raiseWindow() {
    if (!_window)
        return;
    // Only a minimized window needs showNormal(); used on a maximized one, it would undo the
    // maximizing.
    if (_window->windowStates() & Qt::WindowMinimized)
        _window->showNormal();
    else
        _window->show();
    _window->raise();
    _window->requestActivate();
}

// The pointer is taken by value so that the coroutine keeps its own copy. Without a screen the
// task simply finishes.
QCoro::Task<> TrayShell::_disconnect(QPointer<VpnConnectScreenState> screen) {
    if (screen)
        co_await screen->disconnectVpn();
}

bool TrayShell::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _window || event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    // The window only hides: into the tray, or until the quit it starts has taken the VPN down.
    event->ignore();
    _closePolicy.windowCloseRequested();
    _window->hide();
    // The event ends here; passed on, it would reach the window's own close handling.
    return true;
}

QString TrayShell::diagnosticsText() const {
    // The tray's view is the last one _updateView() built, so the report also works without a
    // screen. With no directory function set, the path is empty.
    const VpnView& view = _tray.view();
    return diagnosticsReport(DiagnosticsFacts::current(_locale.language(), lifecycleOf(view), view.errorText,
                                                       _engineDirectory ? _engineDirectory() : QString()));
}

void TrayShell::_copyDiagnostics() {
    _clipboard.setText(diagnosticsText());
    _tray.showNotice({TrayNotice::Kind::diagnosticsCopied, {}});
}
