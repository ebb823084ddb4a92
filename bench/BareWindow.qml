import QtQuick

// An empty window of the host window's size; its colour is set by bare_window.cpp.
Window {
    width: 1280
    height: 720
    visible: true
}
