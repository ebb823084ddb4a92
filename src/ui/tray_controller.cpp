/*
 * Translates the latest VpnView into what the tray shows, and the user's picks into signals.
 * setView() stores the view and emits changed, after which the bindings read texts, icon and power
 * state again; a language change takes the same path. The icon object is made from QML on first
 * need and kept. Notices go out separately, as messages for the icon to display.
 */
#include "ui/tray_controller.h"

#include "l10n/locale_controller.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>

namespace {

Q_LOGGING_CATEGORY(lcTray, "vpnlindra.tray")

const QString kProductName = QStringLiteral("VPN Lindra");
const QString kIconComponent = QStringLiteral("qrc:/qt/qml/VpnLindra/TrayIcon.qml");

} // namespace

TrayController::TrayController(LocaleController& locale, QObject* parent) : QObject(parent), _locale(locale) {
    connect(&_locale, &LocaleController::languageChanged, this, &TrayController::changed);
}

TrayController::~TrayController() = default;

void TrayController::setView(const VpnView& view) {
    // An equal view emits nothing, so callers may pass the view after every change without making
    // the bindings run again.
    if (view == _view)
        return;
    _view = view;
    Q_EMIT changed();
}

bool TrayController::trayAvailable() {
    // Qt's trays that need no widgets: the notification area on Windows, the status bar on macOS.
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("windows") || platform == QLatin1String("cocoa");
}

QObject* TrayController::makeIcon(QQmlEngine& engine) {
    // Later calls get the same object. After a failure the pointer is still null, so the next call
    // tries again.
    if (_icon)
        return _icon.get();
    QQmlComponent component(&engine, QUrl(kIconComponent));
    // The initial property is set before the bindings first run, so they never see the icon
    // without its controller.
    if (component.isReady())
        _icon.reset(
            component.createWithInitialProperties({{QStringLiteral("tray"), QVariant::fromValue(this)}}));
    // Reached both when the component did not load and when creating the object failed.
    if (!_icon)
        qCWarning(lcTray).noquote() << "the tray icon cannot be made:" << component.errorString();
    return _icon.get();
}

bool TrayController::show(QQmlEngine& engine) {
    // The platform is checked first, so that without a tray the QML component is not even loaded.
    if (!trayAvailable() || !makeIcon(engine))
        return false;
    _icon->setProperty("visible", true);
    // The platform check alone is not enough: the icon object itself says whether a tray is there.
    // On false the object still exists and stays owned here.
    return _icon->property("available").toBool();
}

QString TrayController::iconFile(TrayVpnState state) {
    switch (state) {
    case TrayVpnState::connecting:
        return QStringLiteral(":/vpnlindra/tray/tray_connecting.svg");
    case TrayVpnState::connected:
        return QStringLiteral(":/vpnlindra/tray/tray_connected.svg");
    case TrayVpnState::error:
        return QStringLiteral(":/vpnlindra/tray/tray_error.svg");
    case TrayVpnState::disconnected:
        break;
    }
    return QStringLiteral(":/vpnlindra/tray/tray_disconnected.svg");
}

QUrl TrayController::iconSource() const {
    // iconFile() gives a resource path for C++ use; the prefix makes it a URL for QML:
    // ":/vpnlindra/tray/tray_error.svg" becomes "qrc:/vpnlindra/tray/tray_error.svg".
    return QUrl(QStringLiteral("qrc") + iconFile(_view.trayState()));
}

QString TrayController::powerText() const {
    const AppStrings s = _locale.s();
    // The power button's own caption: "connecting" while busy, then disconnect or connect.
    return _view.busy ? s.connecting() : _view.connected ? s.disconnectVpn() : s.connectVpn();
}

QString TrayController::showWindowText() const {
    return _locale.s().showWindow();
}

QString TrayController::copyDiagnosticsText() const {
    return _locale.s().copyDiagnostics();
}

QString TrayController::quitText() const {
    return _locale.s().quitApp();
}

QString TrayController::toolTip() const {
    const AppStrings s = _locale.s();
    QString state;
    switch (_view.trayState()) {
    case TrayVpnState::connecting:
        state = s.connecting();
        break;
    case TrayVpnState::connected:
        state = s.vpnOn();
        // Empty figures are left out together with their line break, so that the tooltip does not
        // end in a blank line.
        if (!_view.figures.isEmpty())
            state += QLatin1Char('\n') + _view.figures;
        break;
    case TrayVpnState::error:
        state = s.vpnOff() + QLatin1Char('\n') + _view.errorText;
        break;
    case TrayVpnState::disconnected:
        state = s.vpnOff();
        break;
    }
    return kProductName + QLatin1Char('\n') + state;
}

void TrayController::togglePower() {
    // Checked again at the moment of the call, since the receiver of powerToggled may act without
    // asking whether the action is allowed.
    if (powerEnabled())
        Q_EMIT powerToggled();
}

std::pair<QString, QString> TrayController::noticeText(const TrayNotice& notice, const AppStrings& strings) {
    switch (notice.kind) {
    case TrayNotice::Kind::connected:
        return {kProductName, strings.vpnOn()};
    case TrayNotice::Kind::dropped:
        return {kProductName, strings.vpnDropped()};
    case TrayNotice::Kind::connectFailed:
        // The one notice whose title is not the product's name: the failure is the title and the
        // error text the message.
        return {strings.connectFailed(), notice.detail};
    case TrayNotice::Kind::keptInTray:
        return {kProductName, strings.keptInTray()};
    case TrayNotice::Kind::diagnosticsCopied:
        break;
    }
    return {kProductName, strings.diagnosticsCopied()};
}

void TrayController::showNotice(const TrayNotice& notice) {
    const auto [title, message] = noticeText(notice, _locale.s());
    const bool failure =
        notice.kind == TrayNotice::Kind::connectFailed || notice.kind == TrayNotice::Kind::dropped;
    // The message goes first, so that whoever hears noticeShown can rely on its having been
    // requested.
    Q_EMIT messageRequested(title, message, failure);
    Q_EMIT noticeShown(notice);
}
