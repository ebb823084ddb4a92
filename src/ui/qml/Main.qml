import QtQuick

// The application's top-level window. The host (src/app) gives it its title and geometry and
// shows it; its colour is the page background so that nothing else is seen before the first frame.
Window {
    id: mainWindow

    objectName: "mainWindow"
    visible: false
    color: Theme.pageBackground

    AppScaffold {
        anchors.fill: parent
    }
    ShareSheetHost {}
}
