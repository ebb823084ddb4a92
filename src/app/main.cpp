// The program vpn_lindra: the composition root. It wires the objects together; their behaviour,
// the start sequence included, lives in their own files.

#include "app/command_line.h"
#include "app/first_frame_report.h"
#include "app/process_scope.h"
#include "app/program.h"
#include "app/toolkit_arguments.h"

#include <QGuiApplication>

#include <iostream>

int main(int argc, char* argv[]) {
    const host::ProcessScope processScope;
    if (const auto answer = host::answerCommandLine({argv, argv + argc})) {
        std::cout << *answer << std::flush;
        return 0;
    }
    // The application reads no other arguments; Qt reads its own, and the plugin folders that the
    // environment names, in development builds only.
    host::forgetToolkitPluginPaths();
    int toolkitArgc = host::toolkitArgumentCount(argc);
    QGuiApplication application(toolkitArgc, argv);
    app::Program program;
    QObject::connect(&program, &app::Program::firstFrameShown, &host::reportFirstFrame);
    program.start();
    return application.exec();
}
