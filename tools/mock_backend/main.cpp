// mock_backend: a working backend on loopback for the local demo and the integration tests.
// Prints "MOCK_BACKEND listening=https://<address>:<port> cert_sha256=<hex> host=<host>" once it
// accepts connections.

#include "api_routes.h"
#include "backend_state.h"
#include "certificate.h"
#include "common/settings.h"
#include "common/stdout_log.h"
#include "mock_server.h"
#include "pages.h"
#include "program_entry/program_entry.h"
#include "test_controls.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// Returns the exit status, so that run can report a problem and leave in one statement.
int fail(const QString& message) {
    std::fprintf(stderr, "mock_backend: %s\n", qPrintable(message));
    return 1;
}

// Syntax errors come back as text, not as exceptions; an empty file counts as not being JSON.
std::variant<Json, QString> readJsonFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    const QByteArray text = file.readAll();
    Json document = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (document.is_discarded())
        return path + QStringLiteral(" is not JSON");
    return document;
}

// Works in a fixed order: check the options, get the identity, load the state, listen, build the
// handlers, and only then announce the address. The handlers hold references to objects on this
// stack frame, which stays alive until the event loop ends.
int run(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local HTTPS backend for the demo and the tests"));
    parser.addHelpOption();
    const QCommandLineOption listenOption(QStringLiteral("listen"),
                                          QStringLiteral("Loopback address to listen on."),
                                          QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption privateNetworkOption(
        QStringLiteral("private-network"),
        QStringLiteral("Allow a --listen address that is not loopback: only for a network namespace that the "
                       "tests made (scripts/world-run), never on a machine's own network."));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port; 0 picks a free one."),
                                        QStringLiteral("port"), QStringLiteral("9443"));
    const QCommandLineOption certOption(QStringLiteral("cert"), QStringLiteral("Certificate (PEM)."),
                                        QStringLiteral("file"));
    const QCommandLineOption keyOption(QStringLiteral("key"), QStringLiteral("Private key (PEM)."),
                                       QStringLiteral("file"));
    // The default comes from the settings, so without this option the made certificate carries the
    // configured API host name.
    const QCommandLineOption hostOption(
        QStringLiteral("host"), QStringLiteral("API host name of the made certificate and the VPN links."),
        QStringLiteral("name"), appSettings().ApiHost());
    const QCommandLineOption stateOption(
        QStringLiteral("state"), QStringLiteral("Directory that keeps state.json and the made certificate."),
        QStringLiteral("dir"));
    const QCommandLineOption seedOption(QStringLiteral("seed"),
                                        QStringLiteral("Seed accounts and public information (JSON)."),
                                        QStringLiteral("file"));
    const QCommandLineOption filesOption(
        QStringLiteral("files"),
        QStringLiteral("Folder whose files \"/__mock/files\" may serve; none without it."),
        QStringLiteral("dir"));
    parser.addOptions({listenOption, privateNetworkOption, portOption, certOption, keyOption, hostOption,
                       stateOption, seedOption, filesOption});
    // Ends the process itself for --help and for unknown options, so the code below sees only
    // options that parsed.
    parser.process(app);

    // Only numeric addresses are parsed; a name such as "localhost" gives a null address and is
    // refused.
    const QHostAddress address(parser.value(listenOption));
    if (address.isNull())
        return fail(QStringLiteral("--listen must be an IP address"));
    if (!address.isLoopback() && !parser.isSet(privateNetworkOption))
        return fail(
            QStringLiteral("--listen must be a loopback address (or --private-network in a test's own "
                           "network namespace)"));
    bool portOk = false;
    // toUInt refuses text and negative numbers, but 70000 would pass it, hence the upper bound.
    // The later cast to quint16 relies on this check.
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535)
        return fail(QStringLiteral("--port must be a number from 0 to 65535"));
    // The two flags differ exactly when one option is given without the other.
    if (parser.isSet(certOption) != parser.isSet(keyOption))
        return fail(QStringLiteral("--cert and --key go together"));

    QString filesRoot;
    if (parser.isSet(filesOption)) {
        const QFileInfo folder(parser.value(filesOption));
        if (!folder.isDir())
            return fail(QStringLiteral("--files must name a folder"));
        // Made absolute, with "." and ".." resolved, so the folder does not depend on the working
        // directory afterwards. It stays empty without --files.
        filesRoot = QDir::cleanPath(folder.absoluteFilePath());
    }

    const QString host = parser.value(hostOption);
    const QString stateDir = parser.value(stateOption);
    // The directory has to exist before the identity is made, because openssl writes cert.pem and
    // key.pem into it and does not create folders.
    if (!stateDir.isEmpty() && !QDir().mkpath(stateDir))
        return fail(QStringLiteral("cannot make ") + stateDir);

    // A given pair takes precedence; the state directory then holds no certificate from this run,
    // and --host affects only the links and the announcement.
    auto identity = parser.isSet(certOption) ? loadIdentity(parser.value(certOption), parser.value(keyOption))
                                             : selfSignedIdentity(host, stateDir);
    if (auto* problem = std::get_if<QString>(&identity))
        return fail(*problem);

    // A seed file replaces the built-in seed as a whole; the two are not merged. The document is
    // kept because the test controls load it again later.
    Json seed = BackendState::builtInSeed();
    if (parser.isSet(seedOption)) {
        auto document = readJsonFile(parser.value(seedOption));
        if (auto* problem = std::get_if<QString>(&document))
            return fail(*problem);
        seed = std::get<Json>(document);
    }
    BackendState state;
    if (const QString problem = state.load(seed); !problem.isEmpty())
        return fail(QStringLiteral("seed: ") + problem);
    // The saved state is loaded after the seed. On a first start there is no file yet, and the
    // seed alone is the state.
    if (!stateDir.isEmpty()) {
        const QString stateFile = QDir(stateDir).filePath(QStringLiteral("state.json"));
        if (QFile::exists(stateFile)) {
            auto document = readJsonFile(stateFile);
            if (auto* problem = std::get_if<QString>(&document))
                return fail(*problem);
            if (const QString problem = state.load(std::get<Json>(document)); !problem.isEmpty())
                return fail(stateFile + QStringLiteral(": ") + problem);
        }
        // Has to follow the loading: it writes the file at once, so an earlier call would
        // overwrite the saved state with the seed.
        state.persistTo(stateFile);
    }

    // The TLS listener comes first: the routes need its port for the links they hand out. (In Qt
    // 6.4, QAbstractHttpServer::sslSetup applies only to listeners made by its own listen().)
    const ServerIdentity& served = std::get<ServerIdentity>(identity);
    QSslConfiguration tlsConfiguration = QSslConfiguration::defaultConfiguration();
    tlsConfiguration.setLocalCertificate(served.certificate);
    tlsConfiguration.setPrivateKey(served.key);
    // Clients are not asked for a certificate of their own.
    tlsConfiguration.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto listener = std::make_unique<QSslServer>();
    listener->setSslConfiguration(tlsConfiguration);
    if (!listener->listen(address, static_cast<quint16>(port))) {
        return fail(QStringLiteral("cannot listen on %1:%2: %3")
                        .arg(address.toString())
                        .arg(port)
                        .arg(listener->errorString()));
    }
    // Asks the listener for the port, since with --port 0 the system has picked one and the
    // option's value would give links to port 0.
    const QString base = QStringLiteral("https://%1:%2").arg(address.toString()).arg(listener->serverPort());

    ApiRoutes api(state, base, host);
    Pages pages(state);
    TestControls controls(
        state,
        [&state, seed] {
            // Runs when the controls call it. The seed is captured by copy and the state by
            // reference. The result of load is not looked at; the same document loaded without a
            // problem at start-up. The commit brings the state file, if there is one, in line.
            state.load(seed);
            state.commit();
        },
        filesRoot);
    // Declared after the objects it refers to, so it is destroyed before them and its references
    // stay valid throughout its life.
    MockServer server(api, pages, controls);
    // A QSslServer offers a connection once its handshake is done: each offer is one accepted
    // TLS connection, counted for "/__mock/connections".
    QObject::connect(listener.get(), &QTcpServer::pendingConnectionAvailable, &server,
                     [&controls] { controls.countConnection(); });
    // Without this, Nagle's algorithm holds the first answer of a connection behind the unacknowledged
    // last segment of the handshake until the client's delayed ACK (about 40 ms).
    QObject::connect(listener.get(), &QSslServer::startedEncryptionHandshake, &server,
                     [](QSslSocket* socket) { socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    // The listener has to be listening already when it is bound; from here on the HTTP server
    // takes its connections.
    server.bind(listener.get());
    // Ownership passes from the unique_ptr to the server as QObject parent. Without the release,
    // both would delete the listener.
    listener.release()->setParent(&server);

    // Written last, so a program that waits for this line can connect as soon as it reads it,
    // using the real port and the fingerprint to pin.
    writeStdoutLine(QStringLiteral("MOCK_BACKEND listening=%1 cert_sha256=%2 host=%3")
                        .arg(base, served.sha256Hex(), host));
    return app.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    return tooling::runReportingFailures("mock_backend", [&] { return run(argc, argv); });
}
