#include "ui/tray_controller.h"

#include "l10n/locale_controller.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace {

const QString kProductName = QStringLiteral("VPN Lindra");

QString iconPath(TrayVpnState state) {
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

} // namespace

TrayController::TrayController(LocaleController& locale, QObject* parent)
    : QObject(parent), _locale(locale), _menu(std::make_unique<QMenu>()) {
    _menu->setObjectName(QStringLiteral("trayMenu"));
    _power = _menu->addAction(QString());
    _power->setObjectName(QStringLiteral("trayPower"));
    _showWindow = _menu->addAction(QString());
    _showWindow->setObjectName(QStringLiteral("trayShowWindow"));
    _copyDiagnostics = _menu->addAction(QString());
    _copyDiagnostics->setObjectName(QStringLiteral("trayCopyDiagnostics"));
    _menu->addSeparator();
    _quit = _menu->addAction(QString());
    _quit->setObjectName(QStringLiteral("trayQuit"));

    connect(_power, &QAction::triggered, this, &TrayController::powerToggled);
    connect(_showWindow, &QAction::triggered, this, &TrayController::showWindowRequested);
    connect(_copyDiagnostics, &QAction::triggered, this, &TrayController::copyDiagnosticsRequested);
    connect(_quit, &QAction::triggered, this, &TrayController::quitRequested);

    _tray = new QSystemTrayIcon(this);
    _tray->setContextMenu(_menu.get());
    connect(_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT showWindowRequested();
    });
    connect(&_locale, &LocaleController::languageChanged, this, &TrayController::_update);
    _update();
}

TrayController::~TrayController() = default;

void TrayController::setView(const VpnView& view) {
    if (view == _view)
        return;
    _view = view;
    _update();
}

bool TrayController::trayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayController::show() {
    if (!trayAvailable())
        return false;
    _tray->show();
    return true;
}

QIcon TrayController::icon(TrayVpnState state) {
    return QIcon(iconPath(state));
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

void TrayController::_update() {
    const AppStrings s = _locale.s();
    // The power button's own caption: "connecting" while busy, then disconnect or connect.
    _power->setText(_view.busy ? s.connecting() : _view.connected ? s.disconnectVpn() : s.connectVpn());
    _power->setEnabled(!_view.busy && !_view.signedOut);
    _showWindow->setText(s.showWindow());
    _copyDiagnostics->setText(s.copyDiagnostics());
    _quit->setText(s.quitApp());
    _tray->setIcon(icon(_view.trayState()));
    _tray->setToolTip(toolTip());
}

std::pair<QString, QString> TrayController::noticeText(const TrayNotice& notice, const AppStrings& strings) {
    switch (notice.kind) {
    case TrayNotice::Kind::connected:
        return {kProductName, strings.vpnOn()};
    case TrayNotice::Kind::dropped:
        return {kProductName, strings.vpnDropped()};
    case TrayNotice::Kind::connectFailed:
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
    _tray->showMessage(title, message, failure ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
    Q_EMIT noticeShown(notice);
}
