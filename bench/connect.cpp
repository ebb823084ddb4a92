// Connect benchmark: successful connects of the engine on the emulated Windows host with the
// stand-in core and the local backend as the echo service, with the product's timings. The engine's
// own overhead is the wall time of connect() minus the fixed waits: the pause before the full-tunnel
// checks, the pause after clearing the proxy ports, the stand-in's "version" run and, for each of
// the two cores, the time from asking for its start until the engine saw its port open (the
// stand-in's start and the port polls). Prints each run, the stages of the last one and the medians.
//
//   bench_connect [runs]   (default 5); run inside scripts/netns-public-run tests/dataplane/probe_hosts

#include "engine_rig.h"
#include "platform/core_launcher.h"
#include "program_entry/program_entry.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

constexpr int kDefaultRuns = 5;

// Notes when each core start is asked for.
class TimingLauncher final : public CoreLauncher {
public:
    explicit TimingLauncher(CoreLauncher& inner) : _inner(inner) {}
    QList<QDateTime> asked;
    QCoro::Task<std::shared_ptr<CoreProcess>> start(QString program, QStringList arguments,
                                                    QString workingDirectory) override {
        asked << QDateTime::currentDateTime();
        co_return co_await _inner.start(program, arguments, workingDirectory);
    }

private:
    CoreLauncher& _inner;
};

// Times the stand-in's own "version" runs (a process start, like the core starts).
class TimingRunner final : public CommandRunner {
public:
    explicit TimingRunner(CommandRunner& inner) : _inner(inner) {}
    double coreQueriesMs = 0;
    QCoro::Task<ProcessResult> run(CommandSpec command) override {
        const bool core = command.program.endsWith(QLatin1String("xray.exe"));
        QElapsedTimer clock;
        clock.start();
        ProcessResult result = co_await _inner.run(std::move(command));
        if (core)
            coreQueriesMs += double(clock.nsecsElapsed()) / 1e6;
        co_return result;
    }

private:
    CommandRunner& _inner;
};

// When each "xray_pid=" line was written: the engine has seen the core's port by then.
QList<QDateTime> portSeen(const QStringList& rawLines) {
    QList<QDateTime> seen;
    static const QRegularExpression line(QStringLiteral("^(\\S+) pid=\\d+ xray_pid="));
    for (const QString& raw : rawLines) {
        const QRegularExpressionMatch match = line.match(raw);
        if (!match.hasMatch())
            continue;
        // Microseconds, when written, are dropped: milliseconds are enough here.
        seen << QDateTime::fromString(match.captured(1).left(23), Qt::ISODateWithMs);
    }
    return seen;
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

struct Run {
    // Each "stage=" line with the time until the next one.
    QStringList stages;
    double wallMs = 0;
    double portWaitsMs = 0;
    double versionMs = 0;
    double overheadMs = 0;
    QString problem;
};

Run runOnce(const EngineTimings& timings) {
    Run run;
    rig::Machine machine;
    machine.withUplink();
    if (!machine.installCore()) {
        run.problem = QStringLiteral("the stand-in core could not be installed");
        return run;
    }
    TimingLauncher launcher(machine.host().coreLauncher());
    TimingRunner runner(machine.host());
    EnginePlatform platform = machine.platform(&runner);
    platform.launcher = &launcher;
    platform.timings = timings;
    WindowsVpnEngine engine([](const AppVpnStatus&) {}, platform);

    QElapsedTimer clock;
    clock.start();
    const std::optional<QString> failure = testing::failureOf(engine.connect(rig::kLink));
    run.wallMs = double(clock.nsecsElapsed()) / 1e6;
    if (failure) {
        run.problem = *failure;
        return run;
    }
    QFile log(QDir(machine.dir()).filePath(QStringLiteral("diag.log")));
    log.open(QIODevice::ReadOnly);
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QList<QDateTime> seen = portSeen(lines);
    static const QRegularExpression stage(QStringLiteral("^(\\S+) pid=\\d+ (stage=\\S+)"));
    std::optional<std::pair<QDateTime, QString>> previous;
    for (const QString& raw : lines) {
        const QRegularExpressionMatch match = stage.match(raw);
        if (!match.hasMatch())
            continue;
        const QDateTime at = QDateTime::fromString(match.captured(1).left(23), Qt::ISODateWithMs);
        if (previous)
            run.stages << QStringLiteral("%1 %2 ms").arg(previous->second).arg(previous->first.msecsTo(at));
        previous = std::pair(at, match.captured(2));
    }
    if (seen.size() != launcher.asked.size() || seen.size() != 2) {
        run.problem = QStringLiteral("expected two core starts");
        return run;
    }
    for (qsizetype i = 0; i < seen.size(); ++i)
        run.portWaitsMs += double(launcher.asked.at(i).msecsTo(seen.at(i)));
    run.versionMs = runner.coreQueriesMs;
    run.overheadMs = run.wallMs - run.portWaitsMs - run.versionMs - double(timings.tunSettlePause.count()) -
                     double(timings.afterOrphansPause.count());
    testing::runToEnd(engine.disconnect());
    return run;
}

int fail(const QString& message) {
    std::fprintf(stderr, "bench_connect: %s\n", qPrintable(message));
    return 1;
}

int run(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : kDefaultRuns;
    const QString problem = rig::prepareProcess();
    if (!problem.isEmpty())
        return fail(problem);
    if (!rig::setEcho(rig::kProxyCaller, rig::kExpectedExit) ||
        !rig::setEcho(rig::kDirectCaller, rig::kUserPublicIp))
        return fail(QStringLiteral("the echo could not be scripted"));
    const EngineTimings timings;
    QList<double> walls;
    QList<double> waits;
    QList<double> versions;
    QList<double> overheads;
    for (int i = 0; i < runs; ++i) {
        const Run run = runOnce(timings);
        if (!run.problem.isEmpty())
            return fail(QStringLiteral("run %1 failed: %2").arg(i + 1).arg(run.problem));
        std::printf("run %d: wall %.1f ms, pauses %lld ms, core starts and port polls %.1f ms, core version "
                    "query %.1f ms, engine %.1f ms\n",
                    i + 1, run.wallMs,
                    static_cast<long long>(timings.tunSettlePause.count()) +
                        static_cast<long long>(timings.afterOrphansPause.count()),
                    run.portWaitsMs, run.versionMs, run.overheadMs);
        if (i + 1 == runs)
            std::printf("stages of the last run, each until the next: %s\n",
                        qPrintable(run.stages.join(QStringLiteral(", "))));
        walls << run.wallMs;
        waits << run.portWaitsMs;
        versions << run.versionMs;
        overheads << run.overheadMs;
    }
    std::printf("median of %d: wall %.1f ms, core starts and port polls %.1f ms, core version query %.1f ms, "
                "engine overhead %.1f ms (target at most 150 ms)\n",
                runs, median(walls), median(waits), median(versions), median(overheads));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    return tooling::runReportingFailures("bench_connect", [&] { return run(argc, argv); });
}
