#pragma once

#include "platform/command_runner.h"

class QProcess;

// Runs commands as real child processes: no window, no standard input, the application's working
// directory and environment. A child that outlives its limit keeps running; it is reaped (and its
// QProcess freed) when it ends.
class ProcessCommandRunner final : public CommandRunner {
public:
    QCoro::Task<ProcessResult> run(CommandSpec command) override;

    // Children that passed their limit and have not ended yet.
    static int lateChildren();

private:
    static void prepare(QProcess& process, const CommandSpec& command);
};

// Platform parts, chosen by the build: how "through the command shell" is spelled, and the
// process-creation flags that keep a console window from opening.
void applyShell(QProcess& process, const CommandSpec& command);
void applyNoWindow(QProcess& process);
