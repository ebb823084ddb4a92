import QtQuick
import VpnLindra

// The live figures of a connected session, centred under the power button: the time connected and
// the traffic received and sent, each a small label over its value. They are renewed only while the
// window can be seen: whether it can is handed to the figures, which read nothing while it cannot.
Item {
    id: area

    required property SessionFiguresView figures

    // One figure: its label over its value; read by screen readers as "label: value".
    component Figure: Column {
        id: figure

        required property string label
        required property string value

        spacing: Theme.spacingTiny
        Accessible.role: Accessible.StaticText
        Accessible.name: label + ": " + value

        Text {
            x: Math.round((figure.width - width) / 2)
            text: figure.label
            color: Theme.textDim
            font.pixelSize: Theme.fontSmall
        }
        Text {
            objectName: figure.objectName + "Value"
            x: Math.round((figure.width - width) / 2)
            text: figure.value
            color: Theme.textPrimary
            font.pixelSize: Theme.fontBody
            font.bold: true
        }
    }

    visible: figures.shown
    implicitHeight: row.height

    Binding {
        target: area.figures
        property: "watched"
        value: area.Window.window !== null && area.Window.visibility !== Window.Hidden
               && area.Window.visibility !== Window.Minimized
    }

    Row {
        id: row

        x: Math.round((area.width - width) / 2)
        spacing: Theme.spacingHuge

        Figure {
            objectName: "figureTime"
            label: area.figures.timeLabel
            value: area.figures.timeText
        }
        Figure {
            objectName: "figureReceived"
            label: area.figures.receivedLabel
            value: area.figures.receivedText
        }
        Figure {
            objectName: "figureSent"
            label: area.figures.sentLabel
            value: area.figures.sentText
        }
    }
}
