// Stand-in for the proxy core in tests. It answers `version` and `run -c <config.json>` like the
// real core as far as the engine relies on it: it listens on the configured loopback socks and
// http inbounds (the http inbound a forward proxy to loopback), writes its error log, and runs
// until it is killed. A control file next to the
// config (or next to the executable) makes it print another version, exit at once with an error
// log, or open its ports late. Nothing here depends on the name the program is started under.

#include "support/fake_xray/fake_xray_control.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

constexpr auto kDefaultVersion = "26.7.28";
constexpr auto kStartLine = "[Info] stand-in core started";
constexpr auto kLoopback = "127.0.0.1";
constexpr auto kOutboundSource = "127.0.0.2";
constexpr int kStartFailureExitCode = 1;
constexpr int kUsageExitCode = 2;

struct Control {
    QString version = QLatin1String(kDefaultVersion);
    int versionExitCode = 0;
    std::optional<int> exitCode;
    QStringList errorLog;
    std::chrono::milliseconds portDelay{0};
};

// The engine writes Windows paths into the config; on other systems a backslash is taken as the
// directory separator so that the stand-in writes where the engine later reads.
QString localPath(const QString& path) {
#ifdef Q_OS_WIN
    return path;
#else
    return QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
}

Json readJsonFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    const QByteArray text = file.readAll();
    return Json::parse(text.constBegin(), text.constEnd());
}

// The first control file found in `directories`; the defaults when there is none.
Control readControl(const QStringList& directories) {
    Control control;
    for (const QString& directory : directories) {
        const QString path = QDir(directory).filePath(QLatin1String(testing::kFakeXrayControlFileName));
        if (!QFileInfo::exists(path))
            continue;
        const Json json = readJsonFile(path);
        if (json.contains("version"))
            control.version = QString::fromStdString(json.at("version").get<std::string>());
        control.versionExitCode = json.value("versionExitCode", 0);
        if (json.contains("exitCode"))
            control.exitCode = json.at("exitCode").get<int>();
        for (const auto& line : json.value("errorLog", Json::array()))
            control.errorLog.append(QString::fromStdString(line.get<std::string>()));
        control.portDelay = std::chrono::milliseconds(json.value("portDelayMs", 0));
        break;
    }
    return control;
}

QString errorLogPath(const Json& config) {
    const auto log = config.find("log");
    if (log == config.end() || !log->is_object())
        return {};
    const auto error = log->find("error");
    if (error == log->end() || !error->is_string())
        return {};
    return localPath(QString::fromStdString(error->get<std::string>()));
}

// Appends `lines` to the error log, creating it; true as well when the config names no log.
bool appendToErrorLog(const QString& path, const QStringList& lines) {
    if (path.isEmpty() || lines.isEmpty())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    for (const QString& line : lines)
        file.write(line.toUtf8() + '\n');
    return true;
}

struct Inbound {
    QString protocol; // "socks" or "http"
    quint16 port = 0;
    // The "Proxy-Authorization" value an http inbound with an account requires; empty: none.
    QByteArray authorization;
};

// The Basic credentials of an inbound's first account, as a client sends them.
QByteArray authorizationOf(const Json& inbound) {
    const Json settings = inbound.value("settings", Json::object());
    const Json accounts = settings.is_object() ? settings.value("accounts", Json::array()) : Json::array();
    if (!accounts.is_array() || accounts.empty())
        return {};
    const std::string pair =
        accounts.front().value("user", std::string()) + ':' + accounts.front().value("pass", std::string());
    return "Basic " + QByteArray::fromStdString(pair).toBase64();
}

// The socks and http inbounds that listen on loopback.
std::vector<Inbound> loopbackInbounds(const Json& config) {
    std::vector<Inbound> inbounds;
    for (const auto& inbound : config.value("inbounds", Json::array())) {
        const std::string protocol = inbound.value("protocol", std::string());
        if (protocol != "socks" && protocol != "http")
            continue;
        if (inbound.value("listen", std::string(kLoopback)) != kLoopback)
            continue;
        const auto port = inbound.find("port");
        if (port == inbound.end() || !port->is_number_integer())
            continue;
        const auto number = port->get<qint64>();
        if (number < 1 || number > 65535)
            throw std::runtime_error("invalid inbound port " + std::to_string(number));
        inbounds.push_back({QString::fromStdString(protocol), static_cast<quint16>(number),
                            protocol == "http" ? authorizationOf(inbound) : QByteArray()});
    }
    return inbounds;
}

// Holds a connection, reading and dropping what arrives, until the peer closes.
void holdConnection(QTcpSocket* socket) {
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
}

// Copies everything between two connected sockets until either side closes.
void pipe(QTcpSocket* client, QTcpSocket* upstream) {
    QObject::connect(client, &QTcpSocket::readyRead, upstream,
                     [client, upstream] { upstream->write(client->readAll()); });
    QObject::connect(upstream, &QTcpSocket::readyRead, client,
                     [client, upstream] { client->write(upstream->readAll()); });
    QObject::connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
    QObject::connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
    if (client->bytesAvailable() > 0)
        upstream->write(client->readAll());
}

// The HTTP inbound is a real forward proxy (CONNECT and absolute-URI requests), but its outbound
// reaches loopback only: whatever host a request names, it is sent to that port on 127.0.0.1,
// from kOutboundSource, so that a server on loopback can tell proxied callers from direct ones.
// With an account, a request without its credentials is answered 407 and the connection closed, as
// the real core does.
void proxyConnection(QTcpSocket* client, const QByteArray& authorization) {
    auto head = std::make_shared<QByteArray>();
    auto reading = std::make_shared<QMetaObject::Connection>();
    *reading =
        QObject::connect(client, &QTcpSocket::readyRead, client, [client, head, reading, authorization] {
            head->append(client->read(qint64{64} * 1024));
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            QObject::disconnect(*reading);
            const QByteArray rest = head->mid(end + 4);
            QList<QByteArray> lines = head->left(end).split('\n');
            for (QByteArray& line : lines)
                line = line.trimmed();
            const QList<QByteArray> requestLine = lines.value(0).split(' ');
            if (requestLine.size() != 3) {
                client->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            if (!authorization.isEmpty() &&
                !std::any_of(lines.cbegin() + 1, lines.cend(), [&authorization](const QByteArray& line) {
                    const qsizetype colon = line.indexOf(':');
                    return colon > 0 && line.left(colon).trimmed().toLower() == "proxy-authorization" &&
                           line.mid(colon + 1).trimmed() == authorization;
                })) {
                client->write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                              "realm=\"proxy\"\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            const bool tunnel = requestLine[0] == "CONNECT";
            const QUrl target = tunnel ? QUrl(QStringLiteral("//") + QString::fromLatin1(requestLine[1]))
                                       : QUrl(QString::fromLatin1(requestLine[1]));
            const int port = target.port(tunnel ? 443 : 80);
            QByteArray forwarded;
            if (!tunnel) {
                forwarded = requestLine[0] + ' ' + target.path(QUrl::FullyEncoded).toLatin1();
                if (target.hasQuery())
                    forwarded += '?' + target.query(QUrl::FullyEncoded).toLatin1();
                forwarded += ' ' + requestLine[2] + "\r\n";
                for (const QByteArray& line : lines.mid(1))
                    if (!line.toLower().startsWith("proxy-"))
                        forwarded += line + "\r\n";
                forwarded += "\r\n" + rest;
            }
            auto* upstream = new QTcpSocket(client);
            upstream->setProxy(QNetworkProxy::NoProxy);
            upstream->bind(QHostAddress(QLatin1String(kOutboundSource)));
            QObject::connect(upstream, &QTcpSocket::connected, client,
                             [client, upstream, tunnel, forwarded, rest] {
                                 if (tunnel) {
                                     client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                                     upstream->write(rest);
                                 } else {
                                     upstream->write(forwarded);
                                 }
                                 pipe(client, upstream);
                             });
            QObject::connect(upstream, &QTcpSocket::errorOccurred, client, [client, upstream] {
                if (upstream->state() == QAbstractSocket::ConnectedState)
                    return;
                client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                client->disconnectFromHost();
            });
            upstream->connectToHost(QHostAddress(QLatin1String(kLoopback)), static_cast<quint16>(port));
        });
}

std::unique_ptr<QTcpServer> listenOn(const Inbound& inbound) {
    auto server = std::make_unique<QTcpServer>();
    if (!server->listen(QHostAddress(QLatin1String(kLoopback)), inbound.port))
        throw std::runtime_error(QStringLiteral("failed to listen on %1:%2: %3")
                                     .arg(QLatin1String(kLoopback))
                                     .arg(inbound.port)
                                     .arg(server->errorString())
                                     .toStdString());
    QTcpServer* listening = server.get();
    const bool http = inbound.protocol == QLatin1String("http");
    const QByteArray authorization = inbound.authorization;
    QObject::connect(listening, &QTcpServer::newConnection, listening, [listening, http, authorization] {
        while (QTcpSocket* socket = listening->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            if (http)
                proxyConnection(socket, authorization);
            else
                holdConnection(socket);
        }
    });
    return server;
}

int printVersion(const Control& control) {
    std::printf("Xray %s (stand-in) Custom (go1.22 linux/amd64)\n", qPrintable(control.version));
    std::fflush(stdout);
    return control.versionExitCode;
}

// Runs until killed. Writes nothing to stdout or stderr once started, so closed or abandoned
// standard streams never end it.
int run(const QString& configPath) {
    const QFileInfo configFile(localPath(configPath));
    const Json config = readJsonFile(configFile.filePath());
    const Control control = readControl({configFile.absolutePath(), QCoreApplication::applicationDirPath()});
    const QString logPath = errorLogPath(config);

    const std::vector<Inbound> inbounds = loopbackInbounds(config);

    const QStringList startLines =
        control.exitCode ? control.errorLog : QStringList{QLatin1String(kStartLine)} + control.errorLog;
    if (!appendToErrorLog(logPath, startLines))
        throw std::runtime_error("cannot write the error log " + logPath.toStdString());
    if (control.exitCode)
        return *control.exitCode;

    std::vector<std::unique_ptr<QTcpServer>> servers;
    QTimer::singleShot(control.portDelay, Qt::PreciseTimer, [&servers, &inbounds, &logPath] {
        try {
            for (const Inbound& inbound : inbounds)
                servers.push_back(listenOn(inbound));
        } catch (const std::exception& error) {
            appendToErrorLog(logPath, {QStringLiteral("[Error] ") + QString::fromStdString(error.what())});
            QCoreApplication::exit(kStartFailureExitCode);
        }
    });
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    try {
        if (arguments == QStringList{QStringLiteral("version")})
            return printVersion(readControl({QCoreApplication::applicationDirPath()}));
        if (arguments.size() == 3 && arguments[0] == QLatin1String("run") &&
            arguments[1] == QLatin1String("-c"))
            return run(arguments[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Failed to start: %s\n", error.what());
        return kStartFailureExitCode;
    }
    std::fprintf(stderr, "usage: version | run -c <config.json>\n");
    return kUsageExitCode;
}
