import QtQuick

// What the branded buttons share, made of plain Qt Quick so that the first screen loads no
// controls: `clicked` on a press released inside, on Enter or Return, and on Space released; Tab
// focus; the pressed look (`down`); `visualFocus` for the focus ring, true while the item has the
// focus unless a press gave it and no key has been used since; and a button for screen readers,
// with its press action.
Item {
    id: control

    property string text: ""
    // Pressed and held, by the pointer inside the item or by Space.
    readonly property bool down: pointer.containsPress || spaceHeld
    readonly property bool visualFocus: activeFocus && !focusFromPointer
    property bool focusFromPointer: false
    property bool spaceHeld: false
    // The pointer's shape over the item.
    property int cursorShape: Qt.ArrowCursor

    signal clicked()

    function activateByKey() {
        focusFromPointer = false
        clicked()
    }

    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.focusable: true
    Accessible.onPressAction: {
        if (control.enabled)
            control.clicked()
    }
    onActiveFocusChanged: {
        if (!activeFocus) {
            focusFromPointer = false
            spaceHeld = false
        }
    }
    Keys.onReturnPressed: activateByKey()
    Keys.onEnterPressed: activateByKey()
    Keys.onSpacePressed: event => {
        if (!event.isAutoRepeat)
            spaceHeld = true
    }
    Keys.onReleased: event => {
        if (event.key !== Qt.Key_Space || event.isAutoRepeat || !spaceHeld)
            return
        event.accepted = true
        spaceHeld = false
        activateByKey()
    }

    MouseArea {
        id: pointer

        anchors.fill: parent
        cursorShape: control.cursorShape
        onPressed: {
            control.focusFromPointer = true
            control.forceActiveFocus(Qt.MouseFocusReason)
        }
        onClicked: control.clicked()
    }
}
