import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T

// The modal bottom sheet of the application: a small drag handle, the title in large bold type and
// the body, built once from `body` with `bodyProperties`. The sheet takes the height its content
// needs, up to the window's; a taller body scrolls under the fixed handle and title. It closes on a
// press outside it, a downward drag and Escape, and when its `owner` goes; it is destroyed once
// closed (Sheets opens it).
Popup {
    id: sheet

    property string title: ""
    // The item the sheet was opened over; when it goes, the sheet closes.
    property Item owner: null
    property Component body: null
    property var bodyProperties: ({})
    readonly property var bodyItem: bodyHolder.children.length > 0 ? bodyHolder.children[0] : null
    // The system's bottom inset (none on the desktop).
    property real systemBottomInset: 0
    // How far the sheet has been dragged down.
    property real dragOffset: 0
    readonly property real dismissDistance: Math.min(120, height / 4)

    objectName: "appSheet"
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 0
    width: parent ? Math.min(parent.width, Theme.sheetMaxWidth) : Theme.sheetMaxWidth
    height: parent ? Math.min(implicitHeight, parent.height) : implicitHeight
    x: parent ? (parent.width - width) / 2 : 0
    y: (parent ? parent.height - height : 0) + dragOffset

    T.Overlay.modal: Rectangle {
        color: Theme.scrim
    }
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.animationMs }
    }
    background: Item {
        // Rounded top corners; the lower corners are covered so the sheet meets the window's edge.
        Rectangle {
            anchors.fill: parent
            radius: Theme.radiusSheet
            color: Theme.sheetBackground
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: Theme.radiusSheet
            color: Theme.sheetBackground
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Accessible.role: Accessible.Dialog
        Accessible.name: sheet.title

        Rectangle {
            objectName: "sheetHandle"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Theme.spacingMedium
            implicitWidth: 40
            implicitHeight: 4
            radius: 2
            color: Theme.sheetHandle
        }
        Text {
            objectName: "sheetTitle"
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingLarge
            Layout.leftMargin: Theme.pagePadding
            Layout.rightMargin: Theme.pagePadding
            Layout.bottomMargin: Theme.spacingMedium
            text: sheet.title
            color: Theme.textPrimary
            font.pixelSize: Theme.fontHeadline
            font.bold: true
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Flickable {
            id: scroller

            objectName: "sheetScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: contentHeight
            Layout.bottomMargin: sheet.systemBottomInset
            contentWidth: width
            contentHeight: bodyHolder.height + Theme.pagePadding
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height

            ScrollBar.vertical: ScrollBar {
                objectName: "sheetScrollBar"
                policy: scroller.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
            }

            Item {
                id: bodyHolder

                x: Theme.pagePadding
                width: scroller.width - 2 * Theme.pagePadding
                height: sheet.bodyItem ? sheet.bodyItem.implicitHeight : 0
            }
        }
    }

    // A downward drag anywhere the body does not scroll itself moves the sheet; far enough, it
    // closes, otherwise it springs back.
    DragHandler {
        id: drag

        target: null
        xAxis.enabled: false
        onTranslationChanged: sheet.dragOffset = Math.max(0, translation.y)
        onActiveChanged: {
            if (active) {
                return
            }
            if (sheet.dragOffset > sheet.dismissDistance) {
                sheet.close()
            } else {
                sheet.dragOffset = 0
            }
        }
    }

    // Keeps the focused item of a long body in view while the keyboard moves through it.
    function revealFocused() {
        const focused = sheet.Window.activeFocusItem
        if (!focused || !sheet.bodyItem || !bodyHolder.contains(bodyHolder.mapFromItem(focused, 0, 0))) {
            return
        }
        const top = bodyHolder.mapFromItem(focused, 0, 0).y
        if (top < scroller.contentY) {
            scroller.contentY = top
        } else if (top + focused.height > scroller.contentY + scroller.height) {
            scroller.contentY = Math.min(top + focused.height - scroller.height,
                                         scroller.contentHeight - scroller.height)
        }
    }

    Connections {
        target: sheet.Window.window
        function onActiveFocusItemChanged() {
            sheet.revealFocused()
        }
    }

    Component.onCompleted: {
        if (body) {
            const item = body.createObject(bodyHolder, bodyProperties)
            item.width = Qt.binding(() => bodyHolder.width)
        }
    }
    onOpened: {
        if (bodyItem) {
            bodyItem.forceActiveFocus()
        }
    }
    onOwnerChanged: {
        if (!owner) {
            close()
        }
    }
    onClosed: {
        if (bodyItem && typeof bodyItem.dispose === "function") {
            bodyItem.dispose()
        }
    }
}
