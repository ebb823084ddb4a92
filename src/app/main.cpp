// The program vpn_lindra: the composition root. It wires the objects together; their behaviour,
// the start sequence included, lives in their own files.

#include "app/app_bootstrap.h"
#include "app/first_frame_report.h"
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
    app::AppBootstrap bootstrap(app::systemPlatform());
    QObject::connect(&bootstrap.hostWindow(), &host::HostWindow::firstFrameShown, &host::reportFirstFrame);
    bootstrap.start(engine);
    return application.exec();
}
