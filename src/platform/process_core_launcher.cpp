/*
 * Starts a long-running child with all its standard streams on the null device and waits until it
 * has either started or failed to. A started child is wrapped in an object that reports its exit
 * and can end it; a failed start is thrown with the process's error text.
 */
#include "platform/process_core_launcher.h"

#include "common/async.h"
#include "common/errors.h"
#include "platform/process_command_runner.h"

#include <QPointer>
#include <QProcess>

namespace {

class ChildCoreProcess final : public CoreProcess {
public:
    explicit ChildCoreProcess(QProcess* process) : _process(process) {
        connect(process, &QProcess::finished, this, [this](int code) { Q_EMIT exited(code); });
    }

    // Deleting a QProcess kills its running child, so it is deleted here only when nothing runs.
    // Dropping the last reference therefore does not stop the core; terminate() must be called for
    // that.
    ~ChildCoreProcess() override {
        if (!_process)
            return;
        if (_process->state() == QProcess::NotRunning) {
            delete _process;
            return;
        }
        // Let the child run on; free the QProcess once it ends.
        QObject::disconnect(_process, nullptr, this, nullptr);
        QProcess* process = _process;
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }

    qint64 pid() const override { return _process ? _process->processId() : 0; }
    bool isRunning() const override { return _process && _process->state() != QProcess::NotRunning; }
    // Uses kill() because a windowless child may ignore the polite close request of
    // QProcess::terminate(). It does not wait: exited follows when the end is noticed.
    void terminate() override {
        if (_process && _process->state() != QProcess::NotRunning)
            _process->kill();
    }

private:
    // Becomes null if the QProcess is destroyed elsewhere; pid() then gives 0 and terminate() does
    // nothing.
    QPointer<QProcess> _process;
};

} // namespace

QCoro::Task<std::shared_ptr<CoreProcess>> ProcessCoreLauncher::start(QString program, QStringList arguments,
                                                                     QString workingDirectory) {
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setWorkingDirectory(workingDirectory);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    applyNoWindow(*process);

    async::Wakeup settled;
    const auto startedConnection =
        QObject::connect(process, &QProcess::started, [settled] { settled.fire(); });
    const auto errorConnection =
        QObject::connect(process, &QProcess::errorOccurred, [settled](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                settled.fire();
        });
    process->start();
    co_await settled.wait();
    // The wait is over, so later signals need not reach its wakeup; from here the wrapper listens
    // for the end.
    QObject::disconnect(startedConnection);
    QObject::disconnect(errorConnection);

    if (process->error() == QProcess::FailedToStart && process->state() == QProcess::NotRunning) {
        const QString reason = process->errorString();
        process->deleteLater();
        throw AppError::plain(reason);
    }
    co_return std::make_shared<ChildCoreProcess>(process);
}
