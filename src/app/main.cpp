// The program vpn_lindra: the composition root of the desktop host. It wires the
// objects together; their behaviour lives in their own files.

#include "app/first_frame_report.h"
#include "app/host_window.h"
#include "app/process_scope.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char* argv[]) {
    const host::ProcessScope processScope;
    // The arguments go to Qt; the application reads none of them.
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    host::HostWindow hostWindow;
    QObject::connect(&hostWindow, &host::HostWindow::firstFrameShown, &host::reportFirstFrame);
    if (!hostWindow.open(engine))
        return 1;
    return application.exec();
}
