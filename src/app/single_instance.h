#pragma once

#include <QCoroTask>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

struct SingleInstanceTimings {
    // How long a second start keeps trying to reach a first one that holds the lock but is not
    // listening yet (it is still starting).
    std::chrono::milliseconds reachLimit = std::chrono::seconds(3);
    // Pause between two attempts to reach the first instance.
    std::chrono::milliseconds retryPause{100};
    // How long a second start waits for the first one to confirm the raise request.
    std::chrono::milliseconds answerLimit = std::chrono::seconds(2);
};

// One running instance per user session, so that two instances never drive the same tunnel.
//
// The first start holds a lock file for as long as it lives and listens on a local socket; a
// second start finds the lock taken, asks the first instance over the socket to raise its window
// and then ends. A lock or socket left behind by a crashed run does not block the next start: the
// lock file names its owner's process, so a dead owner's lock is taken over, and the lock's holder
// removes any leftover socket before it listens. A second start writes only to a first instance of
// its own user, found where only that user can have put it, and hands the foreground right to that
// process alone.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        // This process is the one instance: it holds the lock and answers later starts.
        primary,
        // Another instance runs; it has been asked to raise its window. This process must end.
        secondary,
    };

    // `name` names the lock file and the socket (both in `lockDirectory`; on Windows the socket is a
    // named pipe); perUserName() gives the program's own.
    SingleInstance(QString name, QString lockDirectory, SingleInstanceTimings timings = {},
                   QObject* parent = nullptr);
    ~SingleInstance() override;

    // The program's name for the current user: the same in every start of one user's session,
    // different for another user on the same machine (named pipes on Windows share one namespace).
    static QString perUserName();
    // Where the program keeps its lock file: a directory of the user's own, which other users
    // cannot write to.
    static QString defaultLockDirectory();

    // Claims the instance. Never fails: when the lock cannot be taken and the first instance cannot
    // be reached, the answer is still `secondary`, because two instances must never run.
    QCoro::Task<Role> claim();

    // Whether a second start's raise request reached the first instance (after claim()).
    bool raiseAcknowledged() const { return _raiseAcknowledged; }
    // Whether the primary instance is listening for later starts.
    bool listening() const;

    // What passes the foreground right to the first instance's process before the raise request;
    // host::allowForegroundHandOff unless replaced (tests record it).
    void setForegroundHandOff(std::function<void(unsigned long processId)> handOff) {
        _handOffForeground = std::move(handOff);
    }

Q_SIGNALS:
    // A later start asked this instance to bring its window to the front.
    void raiseRequested();

private:
    void _listen();
    void _serve(QLocalSocket* socket);
    QCoro::Task<bool> _askToRaise();

    QString _name;
    QString _serverName;
    SingleInstanceTimings _timings;
    QLockFile _lock;
    QLocalServer* _server = nullptr;
    bool _raiseAcknowledged = false;
    std::function<void(unsigned long)> _handOffForeground;
};
