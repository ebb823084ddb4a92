// A small program that claims the single instance like the application does.
//
//   single_instance_probe <name> <lock directory> serve   ends after the first raise request
//   single_instance_probe <name> <lock directory> crash   aborts as soon as it is the instance
//
// The first instance prints "PRIMARY" once it listens and "RAISED" when asked to raise. A later
// start ends with kRaisedExitCode when the first instance confirmed the request, and with
// kUnansweredExitCode when it did not.

#include "single_instance_probe.h"
#include "app/single_instance.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QCoro::Task<> run(SingleInstance* instance, bool crash) {
    const SingleInstance::Role role = co_await instance->claim();
    if (role == SingleInstance::Role::secondary) {
        QCoreApplication::exit(instance->raiseAcknowledged() ? probe::kRaisedExitCode
                                                             : probe::kUnansweredExitCode);
        co_return;
    }
    if (!instance->listening()) {
        QCoreApplication::exit(probe::kNotListeningExitCode);
        co_return;
    }
    say("PRIMARY");
    if (crash)
        std::abort();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4)
        return probe::kUsageExitCode;
    SingleInstance instance(arguments.at(1), arguments.at(2));
    QObject::connect(&instance, &SingleInstance::raiseRequested, &application, [] {
        say("RAISED");
        QCoreApplication::exit(0);
    });
    const bool crash = arguments.at(3) == QLatin1String("crash");
    QTimer::singleShot(0, &instance, [&instance, crash] { run(&instance, crash); });
    return application.exec();
}
