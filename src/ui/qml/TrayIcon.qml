import QtQuick
import Qt.labs.platform
import VpnLindra

// The tray icon and its menu as the system draws them, bound to the tray's controller: its texts,
// its icon and its power action. Clicking the icon brings the window back.
SystemTrayIcon {
    id: root

    required property TrayController tray

    icon.source: root.tray.iconSource
    tooltip: root.tray.toolTip

    menu: Menu {
        MenuItem {
            objectName: "trayPower"
            text: root.tray.powerText
            enabled: root.tray.powerEnabled
            onTriggered: root.tray.togglePower()
        }
        MenuItem {
            objectName: "trayShowWindow"
            text: root.tray.showWindowText
            onTriggered: root.tray.showWindowRequested()
        }
        MenuItem {
            objectName: "trayCopyDiagnostics"
            text: root.tray.copyDiagnosticsText
            onTriggered: root.tray.copyDiagnosticsRequested()
        }
        MenuSeparator {}
        MenuItem {
            objectName: "trayQuit"
            text: root.tray.quitText
            onTriggered: root.tray.quitRequested()
        }
    }

    onActivated: reason => {
        if (reason === SystemTrayIcon.Trigger || reason === SystemTrayIcon.DoubleClick)
            root.tray.showWindowRequested();
    }

    Component.onCompleted: root.tray.messageRequested.connect((title, message, warning) => {
        root.showMessage(title, message, warning ? SystemTrayIcon.Warning : SystemTrayIcon.Information);
    })
}
