#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// A long-running proxy-core process held through its handle. Its output is drained and discarded.
class CoreProcess : public QObject {
    Q_OBJECT
public:
    virtual qint64 pid() const = 0;
    virtual bool isRunning() const = 0;
    // Ends the process through its handle; errors are ignored.
    virtual void terminate() = 0;

Q_SIGNALS:
    // The process ended on its own or was ended; `code` is its exit code.
    void exited(int code);
};

// Starts the proxy core. The seam lets tests stand in for the real process when they need to.
class CoreLauncher {
public:
    virtual ~CoreLauncher() = default;
    // Starts `program` directly (no shell) in `workingDirectory`. Fails with the start error's text
    // when the program cannot be started.
    virtual QCoro::Task<std::shared_ptr<CoreProcess>> start(QString program, QStringList arguments,
                                                            QString workingDirectory) = 0;
};
