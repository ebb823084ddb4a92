import QtQuick

// A full page: the whole area is painted with the vertical page gradient and the page content
// (`child`, or the default content) is placed inside the area that is safe from system overlays.
Rectangle {
    id: scaffold

    // The page content; given once by the caller.
    property Item child: null
    default property alias content: contentArea.data
    // Insets of the area that system overlays cover (none on the desktop).
    property real safeTop: 0
    property real safeBottom: 0
    property real safeLeft: 0
    property real safeRight: 0

    objectName: "appScaffold"
    gradient: Gradient {
        GradientStop { position: 0.0; color: Theme.pageGradientTop }
        GradientStop { position: Theme.pageGradientMiddleStop; color: Theme.pageGradientMiddle }
        GradientStop { position: 1.0; color: Theme.pageGradientBottom }
    }

    Item {
        id: contentArea

        objectName: "appScaffoldContent"
        anchors.fill: parent
        anchors.topMargin: scaffold.safeTop
        anchors.bottomMargin: scaffold.safeBottom
        anchors.leftMargin: scaffold.safeLeft
        anchors.rightMargin: scaffold.safeRight
    }

    onChildChanged: {
        if (child) {
            child.parent = contentArea
        }
    }
    Component.onCompleted: {
        if (child) {
            child.parent = contentArea
        }
    }
}
