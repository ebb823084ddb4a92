#pragma once

#include "ui/tray_state.h"

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>

class AppStrings;
class LocaleController;
class QAction;
class QMenu;
class QSystemTrayIcon;

// The tray icon and its menu. The icon shows the VPN's state; the menu offers the power action with
// the power button's own texts, "show window", "copy diagnostics" and "quit", in the current
// language, switching live with it. The controller only reports what the user picks; the owner of
// the session, the window and the clipboard acts on it.
//
// Built on QSystemTrayIcon with a QMenu: Qt's native tray on Windows, and a menu that is the same
// everywhere (the Qt Labs Platform menu falls back to exactly these widgets on Windows anyway).
class TrayController : public QObject {
    Q_OBJECT
public:
    // `locale` must outlive the controller.
    explicit TrayController(LocaleController& locale, QObject* parent = nullptr);
    ~TrayController() override;

    // The VPN as the main screen shows it: icon, tooltip and the power action follow it.
    void setView(const VpnView& view);
    const VpnView& view() const { return _view; }

    // Shows the icon when the system has a tray; false when it has none.
    bool show();
    static bool trayAvailable();

    // Tells the user `notice` as a tray message in the current language.
    void showNotice(const TrayNotice& notice);

    // The title and the text of a notice's message in the language of `strings`.
    static std::pair<QString, QString> noticeText(const TrayNotice& notice, const AppStrings& strings);
    // The icon of each state, from the program's resources.
    static QIcon icon(TrayVpnState state);

    QMenu* menu() const { return _menu.get(); }
    QSystemTrayIcon* trayIcon() const { return _tray; }
    QString toolTip() const;

Q_SIGNALS:
    // The power action: connect when disconnected, disconnect when connected (never while busy or
    // signed out).
    void powerToggled();
    // The icon was clicked, or "show window" picked.
    void showWindowRequested();
    void copyDiagnosticsRequested();
    void quitRequested();
    // A notice has been handed to the system's tray to show.
    void noticeShown(const TrayNotice& notice);

private:
    void _update();

    LocaleController& _locale;
    VpnView _view;
    // A menu has no QObject parent; it lives exactly as long as the controller.
    std::unique_ptr<QMenu> _menu;
    QAction* _power;
    QAction* _showWindow;
    QAction* _copyDiagnostics;
    QAction* _quit;
    QSystemTrayIcon* _tray;
};
