import QtQuick
import VpnLindra

// A line whose changes are news: a status, a message under a control, an outcome. Screen readers
// see it as an alert named by its text and are asked to read it out whenever it changes or
// appears, not only when they happen to pass it. Shown as plain text: it may come from the backend.
Text {
    id: line

    textFormat: Text.PlainText
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text
    onTextChanged: ScreenReader.announce(line)
    onVisibleChanged: ScreenReader.announce(line)
}
