#pragma once

#include "ui/tray_state.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <utility>

class AppStrings;
class LocaleController;
class QQmlEngine;

// The tray icon and its menu. The icon shows the VPN's state; the menu offers the power action with
// the power button's own texts, "show window", "copy diagnostics" and "quit", in the current
// language, switching live with it. The controller only reports what the user picks; the owner of
// the session, the window and the clipboard acts on it.
//
// The icon and the menu themselves are TrayIcon.qml: the system's own tray and menus (native on
// Windows), bound to this controller. They are made only when shown, so that neither they nor the
// libraries behind them cost the start anything.
class TrayController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The tray shell makes the tray")
    Q_PROPERTY(QString powerText READ powerText NOTIFY changed)
    Q_PROPERTY(bool powerEnabled READ powerEnabled NOTIFY changed)
    Q_PROPERTY(QString showWindowText READ showWindowText NOTIFY changed)
    Q_PROPERTY(QString copyDiagnosticsText READ copyDiagnosticsText NOTIFY changed)
    Q_PROPERTY(QString quitText READ quitText NOTIFY changed)
    Q_PROPERTY(QUrl iconSource READ iconSource NOTIFY changed)
    Q_PROPERTY(QString toolTip READ toolTip NOTIFY changed)
public:
    // `locale` must outlive the controller.
    explicit TrayController(LocaleController& locale, QObject* parent = nullptr);
    ~TrayController() override;

    // The VPN as the main screen shows it: icon, tooltip and the power action follow it.
    void setView(const VpnView& view);
    const VpnView& view() const { return _view; }

    // Shows the icon when the system has a tray; false when it has none.
    bool show(QQmlEngine& engine);
    // Whether the system offers a tray that needs no Qt Widgets.
    static bool trayAvailable();
    // Makes the icon and its menu from `engine`'s VpnLindra module, hidden; the controller owns
    // them. Null (with the reason logged) when the module cannot make them.
    QObject* makeIcon(QQmlEngine& engine);
    QObject* icon() const { return _icon.get(); }

    // Tells the user `notice` as a tray message in the current language.
    void showNotice(const TrayNotice& notice);

    // The title and the text of a notice's message in the language of `strings`.
    static std::pair<QString, QString> noticeText(const TrayNotice& notice, const AppStrings& strings);
    // The icon of each state, a file of the program's resources.
    static QString iconFile(TrayVpnState state);

    QString powerText() const;
    bool powerEnabled() const { return !_view.busy && !_view.signedOut; }
    QString showWindowText() const;
    QString copyDiagnosticsText() const;
    QString quitText() const;
    QUrl iconSource() const;
    // The product's name and the VPN's state; while connected, the live figures below them.
    QString toolTip() const;

    // The power action as the menu offers it: does nothing while it is disabled.
    Q_INVOKABLE void togglePower();

Q_SIGNALS:
    // Any text, the icon or the power action's state changed.
    void changed();
    // The power action: connect when disconnected, disconnect when connected (never while busy or
    // signed out).
    void powerToggled();
    // The icon was clicked, or "show window" picked.
    void showWindowRequested();
    void copyDiagnosticsRequested();
    void quitRequested();
    // A message for the system's tray to show; `warning` for a failure.
    void messageRequested(const QString& title, const QString& message, bool warning);
    // A notice has been handed to the system's tray to show.
    void noticeShown(const TrayNotice& notice);

private:
    LocaleController& _locale;
    VpnView _view;
    std::unique_ptr<QObject> _icon;
};
