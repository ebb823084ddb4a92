/*
 * Runs a command as a child process and turns its end, its failure to start or its time limit into
 * a result. All three wake the same wait, and the process state then tells which result applies. A
 * child past its limit is counted and left to free its own QProcess when it ends.
 */
#include "platform/process_command_runner.h"

#include "common/async.h"

#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

namespace {

int lateChildCount = 0;

QString systemDecoded(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::System);
    return decoder.decode(bytes);
}

} // namespace

QString timeoutText(std::chrono::milliseconds limit) {
    // Integer division drops the fraction: 1500 ms gives "1s" and 900 ms gives "0s".
    return QStringLiteral("timeout after %1s").arg(limit.count() / 1000);
}

int ProcessCommandRunner::lateChildren() {
    return lateChildCount;
}

void ProcessCommandRunner::prepare(QProcess& process, const CommandSpec& command) {
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    if (command.runInShell)
        applyShell(process, command);
    // A command that tries to read input gets end of file at once and does not hang waiting for
    // it.
    process.setStandardInputFile(QProcess::nullDevice());
    applyNoWindow(process);
}

QCoro::Task<ProcessResult> ProcessCommandRunner::run(CommandSpec command) {
    // On the heap: a QProcess destructor kills its child, and a child past its limit must live on.
    auto* process = new QProcess;
    prepare(*process, command);

    async::Wakeup ended;
    QObject::connect(process, &QProcess::finished, process, [ended] { ended.fire(); });
    // Only a failed start needs this signal, as no finished follows it; after a crash finished
    // still comes. Both connections precede start(), which may itself emit the error.
    QObject::connect(process, &QProcess::errorOccurred, process, [ended](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            ended.fire();
    });
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    limitTimer.setTimerType(Qt::PreciseTimer);
    if (command.limit) {
        QObject::connect(&limitTimer, &QTimer::timeout, [ended] { ended.fire(); });
        limitTimer.start(*command.limit);
    }

    process->start();
    co_await ended.wait();

    if (process->state() != QProcess::NotRunning) {
        // The limit passed first: leave the child alone, drop its output, and reap it when it ends.
        ++lateChildCount;
        process->closeReadChannel(QProcess::StandardOutput);
        process->closeReadChannel(QProcess::StandardError);
        QObject::connect(process, &QProcess::finished, process, [process] {
            --lateChildCount;
            process->deleteLater();
        });
        // While the child still runs only the timer can have ended the wait, so the limit has a
        // value here.
        co_return ProcessResult{124, QString(), timeoutText(*command.limit)};
    }

    // Deletion waits for the event loop, so the error and outputs can still be read below.
    process->deleteLater();
    if (process->error() == QProcess::FailedToStart)
        co_return ProcessResult{1, QString(), process->errorString(), true};
    co_return ProcessResult{process->exitCode(), systemDecoded(process->readAllStandardOutput()),
                            systemDecoded(process->readAllStandardError())};
}
