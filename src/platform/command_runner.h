#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// What a finished external command gave back.
struct ProcessResult {
    int exitCode = 0;
    QString stdOut;
    QString stdErr;
    // The command could not be started at all (exit code 1, the start error in stdErr).
    bool failedToStart = false;
};

// One external command: the program (found through the search path when not a path), its
// arguments, whether it runs through the command shell, and an optional time limit.
struct CommandSpec {
    QString program;
    QStringList arguments;
    bool runInShell = false;
    std::optional<std::chrono::milliseconds> limit;
};

// The seam through which every external command (PowerShell scripts, reg, route, netstat,
// taskkill, the proxy core's version query, the unpack command) is run, so that tests can stand
// in for Windows. A run never throws:
// - on a normal end it gives the exit code and both outputs, decoded with the system code page;
// - when `limit` passes first it gives 124, "" and "timeout after {seconds}s"; the child is not
//   terminated, and its late result is discarded;
// - when the command cannot be started, or waiting fails otherwise, it gives 1, "" and the error's
//   text.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual QCoro::Task<ProcessResult> run(CommandSpec command) = 0;
};

// The text of a time-out result: "timeout after {seconds}s" with the limit in whole seconds.
QString timeoutText(std::chrono::milliseconds limit);
