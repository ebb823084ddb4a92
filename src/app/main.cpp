// The program vpn_lindra: the composition root. It wires the objects together; their behaviour,
// the start sequence included, lives in their own files.

#include "app/app_bootstrap.h"
#include "app/first_frame_report.h"
#include "app/process_scope.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char* argv[]) {
    const host::ProcessScope processScope;
    // The arguments go to Qt; the application reads none of them.
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    app::AppBootstrap bootstrap(app::systemPlatform());
    QObject::connect(&bootstrap.hostWindow(), &host::HostWindow::firstFrameShown, &host::reportFirstFrame);
    bootstrap.start(engine);
    return application.exec();
}
