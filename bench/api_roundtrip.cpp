// API round-trip benchmark: 50 sequential ApiClient::fetchMe() calls through the application's
// shared HTTP client against the same 50 GET "/api/auth/me" requests made by one keep-alive curl
// process, both to the local backend over TLS on loopback. Each side starts without a connection
// and so pays for exactly one TLS handshake when it reuses its connection, which the backend's
// count of accepted connections shows. Medians of several rounds; the two sides take turns.
//
//   bench_api_roundtrip [rounds]   (default 5)

#include "api/api_client.h"
#include "api/pinned_http.h"
#include "common/errors.h"
#include "common/json.h"
#include "common/settings.h"
#include "program_entry/program_entry.h"
#include "support/memory_key_value_store.h"
#include "support/mock_backend_harness.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

// Both sides make this many requests. It must be at least 2, since printRow divides by Requests -
// 1, and the texts "one connection per 50 calls" and "app50" spell the number out on their own.
constexpr int Requests = 50;
constexpr int DefaultRounds = 5;
// Covers the whole curl process with all its transfers, not a single one.
constexpr int CurlLimitMs = 60'000;
const QString Email = QStringLiteral("paid@example.com");
const QString MePath = QStringLiteral("/api/auth/me");

// The headers count only while problem is empty; the same convention holds for the other result
// types here that carry a problem.
struct Session {
    HeaderList headers;
    QString problem;
};

// ns includes firstNs. After a failure ns stays 0, though firstNs may already be set, so callers
// look at problem first.
struct Timed {
    qint64 ns = 0;
    // The first call: the one that opens the connection.
    qint64 firstNs = 0;
    QString problem;
};

struct CurlRun {
    qint64 wallNs = 0;
    // The sum of curl's own time_total of each transfer: the transfers without the process start.
    qint64 transferNs = 0;
    qint64 firstTransferNs = 0;
    // New connections curl says it made (num_connects).
    int connects = 0;
    QString problem;
};

// Both connection counts are differences between two readings of the backend's counter, not its
// absolute values.
struct Round {
    Timed app;
    qint64 appConnections = 0;
    CurlRun curl;
    qint64 curlConnections = 0;
};

// QCoro::waitFor does not pass failures on: each coroutine below catches its own.
QCoro::Task<Session> signIn(ApiClient client) {
    // The client is a by-value parameter, so it lives in the coroutine frame across every
    // suspension below.
    Session session;
    try {
        const Json answer = co_await client.login(Email);
        const std::optional<QString> token = json::textOrNone(answer, "token");
        if (!token)
            throw AppError::plain(QStringLiteral("no token in ") +
                                  QString::fromUtf8(json::dumpCompact(answer)));
        // This is the only step here that hands the token on. _authHeaders gets nothing but the
        // client, so the session has to be saved before it is asked for headers.
        co_await client.saveSession(*token, Email);
        session.headers = co_await api_client::_authHeaders(client);
    } catch (...) {
        session.problem = failureText(std::current_exception());
    }
    co_return session;
}

QCoro::Task<Timed> timeFetchMe(ApiClient client, int count) {
    Timed timed;
    try {
        QElapsedTimer clock;
        clock.start();
        // Each call is awaited before the next one starts, so the requests never overlap, just as
        // curl runs its transfers one after another.
        for (int i = 0; i < count; ++i) {
            const Json profile = co_await client.fetchMe();
            if (!profile.contains("subscription_until"))
                throw AppError::plain(QStringLiteral("no profile in ") +
                                      QString::fromUtf8(json::dumpCompact(profile)));
            // Taken after the profile check, so the first call is measured over the same work as
            // the later ones. The others' time is later found as ns - firstNs.
            if (i == 0)
                timed.firstNs = clock.nsecsElapsed();
        }
        timed.ns = clock.nsecsElapsed();
    } catch (...) {
        timed.problem = failureText(std::current_exception());
    }
    co_return timed;
}

// The backend's count of accepted TLS connections, read through a client of its own that keeps
// its one connection open, so that reading adds nothing between two readings.
qint64 acceptedConnections(PinnedClient& reader, const QString& base) {
    const Answer answer = reader.send("GET", base + QStringLiteral("/__mock/connections"));
    // Parsing runs with exceptions off: a body that is not JSON becomes a discarded value and the
    // function returns -1, as it does when "accepted" yields no number.
    const Json value = Json::parse(answer.body.constBegin(), answer.body.constEnd(), nullptr, false);
    return value.is_discarded() ? -1 : json::integerTruncated(value, "accepted").value_or(-1);
}

QByteArray quoted(const QString& text) {
    QByteArray escaped = text.toUtf8();
    // Backslashes are doubled first; in the other order the ones added before quotes would be
    // doubled too. The text a"b becomes "a\"b" and C:\x becomes "C:\\x".
    escaped.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + escaped + '"';
}

// A curl configuration of `count` transfers of the same GET, one operation each ("next"), which
// share curl's connection cache: the first opens the connection, the others reuse it.
QByteArray curlConfig(const QString& url, const QString& certificate, const HeaderList& headers, int count) {
    // "next" resets curl's per-transfer options, so each operation repeats them all. The body goes
    // to the null device, which leaves standard output to the write-out lines that runCurl parses.
    // The noproxy entry keeps proxy variables in the environment from diverting the loopback
    // requests.
    QByteArray operation = "url = " + quoted(url) + "\ncacert = " + quoted(certificate) +
                           "\nnoproxy = \"*\"\nhttp1.1\noutput = " + quoted(QProcess::nullDevice()) +
                           "\nwrite-out = \"%{time_total} %{num_connects} %{http_code}\\n\"\n";
    for (const auto& [name, value] : headers)
        operation += "header = " + quoted(name + QStringLiteral(": ") + value) + '\n';
    QByteArray config;
    // "next" only separates operations: a count of 3 gives operation, next, operation, next,
    // operation.
    for (int i = 0; i < count; ++i)
        config += (i > 0 ? "next\n" : "") + operation;
    return config;
}

CurlRun runCurl(const QString& configPath, int count) {
    CurlRun run;
    QProcess curl;
    QElapsedTimer clock;
    // Started before the process, so wallNs also holds curl's start, the reading of its
    // configuration and its exit.
    clock.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("--silent"), QStringLiteral("--show-error"),
                                        QStringLiteral("--config"), configPath});
    // Returns false both when the time runs out and when curl could not be started; errorString
    // tells which. A curl still running after the limit is killed when the QProcess is destroyed.
    const bool finished = curl.waitForFinished(CurlLimitMs);
    run.wallNs = clock.nsecsElapsed();
    if (!finished || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        run.problem =
            QStringLiteral("curl failed (%1): %2")
                .arg(curl.errorString(), QString::fromLocal8Bit(curl.readAllStandardError()).trimmed());
        return run;
    }
    const QList<QByteArray> lines = curl.readAllStandardOutput().trimmed().split('\n');
    double transferSeconds = 0;
    // A line such as "0.004321 1 200" gives 4321000 ns here. Empty output still splits into one
    // empty line, which the loop below rejects, so a first value from a bad line is never used.
    if (!lines.isEmpty())
        run.firstTransferNs = static_cast<qint64>(lines.first().split(' ').first().toDouble() * 1e9);
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        // Without its fail option curl exits with 0 even for an error status, so the status of
        // each transfer has to be checked here.
        if (fields.size() != 3 || fields[2] != "200") {
            run.problem = QStringLiteral("curl transfer answered: ") + QString::fromLatin1(line);
            return run;
        }
        transferSeconds += fields[0].toDouble();
        // With a reused connection the first line adds 1 and the others 0.
        run.connects += fields[1].toInt();
    }
    if (lines.size() != count)
        run.problem = QStringLiteral("curl made %1 transfers, not %2").arg(lines.size()).arg(count);
    run.transferNs = static_cast<qint64>(transferSeconds * 1e9);
    return run;
}

// Takes a copy because it sorts. The list must not be empty, which run ensures by requiring at
// least one round. An even count gives the mean of the middle two in integer division: 1, 2, 4, 8
// gives (2 + 4) / 2 = 3.
qint64 median(QList<qint64> values) {
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

QString joined(const QList<qint64>& values) {
    QStringList texts;
    for (qint64 value : values)
        texts << QString::number(value);
    return texts.join(QLatin1Char(' '));
}

// The first request apart from the others: its time and the others' total.
struct Split {
    qint64 firstNs = 0;
    qint64 restNs = 0;
};

// Total and mean, and the first request and the mean of the others when they are known apart.
void printRow(const char* label, qint64 totalNs, std::optional<Split> split,
              const QList<qint64>& connections) {
    // The first request is left out of the divisor: a rest of 9.8 ms over 49 requests prints as
    // 0.200. Without a split, dashes padded to the same widths keep the columns aligned.
    const QString parts =
        split ? QString::asprintf("%8.2f %9.3f", split->firstNs / 1e6, split->restNs / 1e6 / (Requests - 1))
              : QStringLiteral("%1 %2").arg(QStringLiteral("-"), 8).arg(QStringLiteral("-"), 9);
    std::printf("%-34s %8.2f %8.3f %s   %s\n", label, totalNs / 1e6, totalNs / 1e6 / Requests,
                qPrintable(parts), qPrintable(joined(connections)));
}

int fail(const QString& message) {
    std::fprintf(stderr, "bench_api_roundtrip: %s\n", qPrintable(message));
    return 1;
}

int run(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : DefaultRounds;
    // toInt gives 0 for text that is not a number, so such an argument ends here as well.
    if (rounds < 1)
        return fail(QStringLiteral("usage: bench_api_roundtrip [rounds]"));

    // The backend keeps its certificate in the scratch directory, where curl finds it.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return fail(QStringLiteral("no temporary directory"));
    // Declared after scratch and therefore destroyed before it, so the directory outlasts the
    // backend object that uses it.
    MockBackendProcess backend({QStringLiteral("--state"), scratch.path()});
    if (!backend.ready())
        return fail(backend.problem());

    // The overrides must be in place before anything reads appSettings().
    const QString settingsPath = scratch.filePath(QStringLiteral("settings.json"));
    QFile settingsFile(settingsPath);
    const Json overrides = {{"VpnServerIp", "127.0.0.1"}, {"ApiCertSha256", json::str(backend.certSha256())}};
    if (!settingsFile.open(QIODevice::WriteOnly) || settingsFile.write(json::dumpIndented(overrides, 2)) < 0)
        return fail(QStringLiteral("cannot write ") + settingsPath);
    // Closing flushes the buffered text to disk, which must happen before the settings are read
    // from this path.
    settingsFile.close();
    qputenv("VPNLINDRA_SETTINGS_FILE", settingsPath.toLocal8Bit());
    if (appSettings().ApiCertSha256 != backend.certSha256())
        return fail(
            QStringLiteral("the settings overrides were not applied (a development build is needed)"));
    installAppSecurity();

    MemoryKeyValueStore preferences;
    MemoryKeyValueStore secure;
    const ApiClient client(preferences, secure, {}, {backend.baseUrl()});
    // Signing in happens once, outside the timed part, and the headers it yields go to curl, so
    // both sides act under the same session.
    const Session session = QCoro::waitFor(signIn(client));
    if (!session.problem.isEmpty())
        return fail(QStringLiteral("sign-in failed: ") + session.problem);

    const QString configPath = scratch.filePath(QStringLiteral("curl.config"));
    QFile config(configPath);
    const QString certificate = QDir(scratch.path()).filePath(QStringLiteral("cert.pem"));
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(curlConfig(backend.baseUrl() + MePath, certificate, session.headers, Requests)) < 0)
        return fail(QStringLiteral("cannot write ") + configPath);
    config.close();

    PinnedClient reader(backend.certSha256());
    HttpClient* shared = PinnedHttp::client().httpClient();
    QList<Round> results;
    for (int round = 0; round < rounds; ++round) {
        Round result;
        // Sign-in or the round before may have left a connection open. Without this the first call
        // could reuse it, and firstNs would no longer contain a handshake.
        shared->clearConnectionCache();
        const qint64 beforeApp = acceptedConnections(reader, backend.baseUrl());
        const Timed timed = QCoro::waitFor(timeFetchMe(client, Requests));
        if (!timed.problem.isEmpty())
            return fail(QStringLiteral("fetchMe failed: ") + timed.problem);
        result.app = timed;
        // This reading closes the app's span and opens curl's. Readings of 3, 4 and 5 in a round
        // give one connection for each side. The reader's own connection is opened by the very
        // first reading, ahead of the timed calls, so it stays out of the differences.
        const qint64 beforeCurl = acceptedConnections(reader, backend.baseUrl());
        result.appConnections = beforeCurl - beforeApp;
        result.curl = runCurl(configPath, Requests);
        // A failure on either side ends the whole run, so no medians are printed from partial
        // results.
        if (!result.curl.problem.isEmpty())
            return fail(result.curl.problem);
        result.curlConnections = acceptedConnections(reader, backend.baseUrl()) - beforeCurl;
        results << result;
    }

    QList<qint64> appNs, appFirstNs, appRestNs, curlWallNs, curlTransferNs, curlFirstNs, curlRestNs;
    QList<qint64> appConnections, curlConnections, curlConnects;
    for (const Round& result : results) {
        appNs << result.app.ns;
        appFirstNs << result.app.firstNs;
        appRestNs << result.app.ns - result.app.firstNs;
        curlWallNs << result.curl.wallNs;
        curlTransferNs << result.curl.transferNs;
        curlFirstNs << result.curl.firstTransferNs;
        curlRestNs << result.curl.transferNs - result.curl.firstTransferNs;
        appConnections << result.appConnections;
        curlConnections << result.curlConnections;
        curlConnects << result.curl.connects;
    }
    const qint64 app50 = median(appNs);
    const qint64 wall50 = median(curlWallNs);
    const qint64 transfer50 = median(curlTransferNs);
    // First and rest get separate medians, so they need not add up to the median total. Rounds of
    // 10 + 20, 5 + 40 and 20 + 15 give 10 and 20, while their totals 30, 45 and 35 give 35.
    const Split appSplit{median(appFirstNs), median(appRestNs)};
    const Split curlSplit{median(curlFirstNs), median(curlRestNs)};
    std::printf("API round trip: %d sequential GET %s to the local backend %s (TLS, loopback)\n", Requests,
                qPrintable(MePath), qPrintable(backend.baseUrl()));
    std::printf("median of %d rounds, each side starting without a connection\n\n", rounds);
    std::printf("%-34s %8s %8s %8s %9s   %s\n", "", "total ms", "mean ms", "first ms", "rest mean",
                "connections per round");
    printRow("ApiClient::fetchMe (shared client)", app50, appSplit, appConnections);
    printRow("curl, one process (wall clock)", wall50, std::nullopt, curlConnections);
    printRow("curl, its transfers only", transfer50, curlSplit, curlConnects);
    std::printf("(connections: the backend's count of accepted TLS connections; curl's own count on the last "
                "line)\n\n");
    // Below 1 means fetchMe was faster: 15 ms against 30 ms prints 0.50. The wall clock includes
    // curl's process start, which the app side has no counterpart for.
    std::printf("ratio fetchMe / curl, totals against curl's wall clock  %6.2f\n",
                double(app50) / double(wall50));
    std::printf("ratio fetchMe / curl, totals against curl's transfers   %6.2f\n",
                double(app50) / double(transfer50));
    // Both rests cover Requests - 1 calls, so dividing them directly gives the same ratio as
    // dividing their means.
    std::printf("ratio fetchMe / curl, means without the first request   %6.2f\n",
                double(appSplit.restNs) / double(curlSplit.restNs));
    // Every round must show exactly one connection; a single round with 0 or 2 turns the answer to
    // NO. The verdict is only printed and leaves the exit code at 0.
    const bool reused =
        std::all_of(appConnections.begin(), appConnections.end(), [](qint64 count) { return count == 1; });
    std::printf("connection reuse by the shared client: %s\n",
                reused ? "yes, one connection per 50 calls" : "NO, see the connection counts");
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    // Failures that run detects itself come back through the lambda as exit code 1; exceptions it
    // does not catch pass out to runReportingFailures.
    return tooling::runReportingFailures("bench_api_roundtrip", [&] { return run(argc, argv); });
}
