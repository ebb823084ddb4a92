// The program vpn_lindra: the composition root of the desktop host. It wires the
// objects together; their behaviour lives in their own files.

#include "app/first_frame_report.h"
#include "app/host_window.h"
#include "app/process_scope.h"
#include "app/toolkit_arguments.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char* argv[]) {
    const host::ProcessScope processScope;
    // The application reads no arguments; Qt reads its own in development builds only.
    int toolkitArgc = host::toolkitArgumentCount(argc);
    QGuiApplication application(toolkitArgc, argv);
    QQmlApplicationEngine engine;
    host::HostWindow hostWindow;
    QObject::connect(&hostWindow, &host::HostWindow::firstFrameShown, &host::reportFirstFrame);
    if (!hostWindow.open(engine))
        return 1;
    return application.exec();
}
