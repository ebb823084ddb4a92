// Stand-in for the proxy core in tests. It answers `version` and `run -c <config.json>` like the
// real core as far as the engine relies on it: it listens on the configured loopback socks and
// http inbounds, writes its error log, and runs until it is killed. A control file next to the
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

// Ports of the socks and http inbounds that listen on loopback.
std::vector<quint16> inboundPorts(const Json& config) {
    std::vector<quint16> ports;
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
        ports.push_back(static_cast<quint16>(number));
    }
    return ports;
}

// Accepts every connection and holds it, reading and dropping what arrives, until the peer closes.
std::unique_ptr<QTcpServer> listenOn(quint16 port) {
    auto server = std::make_unique<QTcpServer>();
    if (!server->listen(QHostAddress(QLatin1String(kLoopback)), port))
        throw std::runtime_error(QStringLiteral("failed to listen on %1:%2: %3")
                                     .arg(QLatin1String(kLoopback))
                                     .arg(port)
                                     .arg(server->errorString())
                                     .toStdString());
    QTcpServer* listening = server.get();
    QObject::connect(listening, &QTcpServer::newConnection, listening, [listening] {
        while (QTcpSocket* socket = listening->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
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

    const std::vector<quint16> ports = inboundPorts(config);

    const QStringList startLines =
        control.exitCode ? control.errorLog : QStringList{QLatin1String(kStartLine)} + control.errorLog;
    if (!appendToErrorLog(logPath, startLines))
        throw std::runtime_error("cannot write the error log " + logPath.toStdString());
    if (control.exitCode)
        return *control.exitCode;

    std::vector<std::unique_ptr<QTcpServer>> servers;
    QTimer::singleShot(control.portDelay, Qt::PreciseTimer, [&servers, &ports, &logPath] {
        try {
            for (const quint16 port : ports)
                servers.push_back(listenOn(port));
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
