#include "app/single_instance.h"

#include "app/foreground_handoff.h"
#include "app/instance_server.h"
#include "common/async.h"
#include "common/logging.h"

#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

namespace {

const QByteArray kRaiseRequest = QByteArrayLiteral("raise\n");
const QByteArray kRaiseAnswer = QByteArrayLiteral("raised\n");
// Anything longer than the request without a line end is not ours.
constexpr qint64 kLongestRequest = 64;

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// Connects `socket` to `name`; false when nothing listens there before `deadline`.
QCoro::Task<bool> reach(QLocalSocket* socket, QString name, Clock::time_point deadline) {
    socket->connectToServer(name);
    while (socket->state() == QLocalSocket::ConnectingState) {
        const auto changed = co_await qCoro(socket, &QLocalSocket::stateChanged, remaining(deadline));
        if (!changed)
            break;
    }
    co_return socket->state() == QLocalSocket::ConnectedState;
}

// Reads one line from `socket` before `deadline`; empty when none arrives.
QCoro::Task<QByteArray> readLine(QLocalSocket* socket, Clock::time_point deadline) {
    while (!socket->canReadLine() && socket->state() == QLocalSocket::ConnectedState) {
        const auto ready = co_await qCoro(socket, &QLocalSocket::readyRead, remaining(deadline));
        if (!ready)
            break;
    }
    co_return socket->canReadLine() ? socket->readLine(kLongestRequest) : QByteArray();
}

// Where the first instance listens. Windows names a pipe of the session; elsewhere the socket is a
// file in the lock's directory, which only the user can write to, so that no other user can take the
// name first in a directory shared by everyone.
QString serverNameIn(const QString& lockDirectory, const QString& name) {
#ifdef Q_OS_WIN
    Q_UNUSED(lockDirectory);
    return name;
#else
    return QDir(lockDirectory).filePath(name + QStringLiteral(".socket"));
#endif
}

} // namespace

SingleInstance::SingleInstance(QString name, QString lockDirectory, SingleInstanceTimings timings,
                               QObject* parent)
    : QObject(parent), _name(std::move(name)), _serverName(serverNameIn(lockDirectory, _name)),
      _timings(timings), _lock(QDir(lockDirectory).filePath(_name + QStringLiteral(".lock"))),
      _handOffForeground(&host::allowForegroundHandOff) {
    // Held for the whole life of the process: only a dead owner makes the lock stale, never its age.
    _lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::perUserName() {
    // The home directory is the user's own on every platform; the name shows no part of it.
    const QByteArray digest =
        QCryptographicHash::hash(QDir::homePath().toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("VpnLindra-") + QString::fromLatin1(digest);
}

QString SingleInstance::defaultLockDirectory() {
    // The user's own runtime directory where there is one (Linux); Windows answers the home
    // directory there, and its temporary directory is the user's own instead.
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && QDir(runtime) != QDir::home())
        return runtime;
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

bool SingleInstance::listening() const {
    return _server && _server->isListening();
}

QCoro::Task<SingleInstance::Role> SingleInstance::claim() {
    QDir().mkpath(QFileInfo(_lock.fileName()).absolutePath());
    if (_lock.tryLock(0)) {
        _listen();
        co_return Role::primary;
    }
    _raiseAcknowledged = co_await _askToRaise();
    co_return Role::secondary;
}

void SingleInstance::_listen() {
    // Whoever holds the lock owns the name: a socket still there was left by a run that crashed.
    QLocalServer::removeServer(_serverName);
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = _server->nextPendingConnection())
            _serve(socket);
    });
    // Without the socket this instance still runs alone; later starts only cannot raise it.
    if (!_server->listen(_serverName))
        qCWarning(vlCommon) << "single-instance socket not listening:" << _server->errorString();
}

void SingleInstance::_serve(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kLongestRequest)
                socket->abort();
            return;
        }
        if (socket->readLine(kLongestRequest) != kRaiseRequest) {
            socket->abort();
            return;
        }
        socket->write(kRaiseAnswer);
        socket->flush();
        socket->disconnectFromServer();
        Q_EMIT raiseRequested();
    });
}

QCoro::Task<bool> SingleInstance::_askToRaise() {
    QPointer self(this);
    const auto reachDeadline = Clock::now() + _timings.reachLimit;
    while (true) {
        auto socket = std::make_unique<QLocalSocket>();
        if (co_await reach(socket.get(), _serverName, reachDeadline)) {
            const unsigned long server = host::trustedInstanceServer(
                host::instanceServer(socket->socketDescriptor(),
                                     QFile::encodeName(_serverName).toStdString()),
                host::currentUser());
            if (server == 0) {
                // Not the user's own instance: it learns nothing, and this start still ends.
                qCWarning(vlCommon) << "single-instance socket not served by this user's instance; not asked";
                socket->abort();
                co_return false;
            }
            _handOffForeground(server);
            socket->write(kRaiseRequest);
            const QByteArray answer = co_await readLine(socket.get(), Clock::now() + _timings.answerLimit);
            socket->abort();
            co_return answer == kRaiseAnswer;
        }
        // The owner of the lock may still be starting and not listen yet.
        if (remaining(reachDeadline) <= _timings.retryPause)
            co_return false;
        co_await async::sleep(_timings.retryPause);
        if (!self)
            co_return false;
    }
}
