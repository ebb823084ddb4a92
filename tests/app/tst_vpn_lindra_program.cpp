// The built program vpn_lindra, started as a child process (offscreen, at 96 DPI), with a home and
// a runtime directory of its own so that it meets no other run of the program on this machine.

#include "support/child_process.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>

namespace {

constexpr std::chrono::seconds startLimit{30};

// Reads the program's standard output until a line starts with `prefix` and gives that line
// without its line end, or an empty text when the limit passes or the program ends first.
QString waitForLine(QProcess& program, const QString& prefix, QString& output) {
    QDeadlineTimer deadline(startLimit);
    while (!deadline.hasExpired()) {
        for (const QString& line : output.split(QLatin1Char('\n'))) {
            if (line.startsWith(prefix) && output.contains(line + QLatin1Char('\n')))
                return line;
        }
        if (program.state() == QProcess::NotRunning)
            break;
        program.waitForReadyRead(int(deadline.remainingTime()));
        output += QString::fromUtf8(program.readAllStandardOutput());
    }
    return {};
}

void startProgram(QProcess& program, const QString& executable, const QProcessEnvironment& environment) {
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    testing::endWithParent(program);
    program.start(executable, {});
}

void endProgram(QProcess& program) {
    program.kill();
    program.waitForFinished();
}

// Waits up to the start limit for the program to end by itself, and ends it when it does not: true
// when it ended by itself.
bool endsByItself(QProcess& program) {
    const bool finished = program.waitForFinished(int(std::chrono::milliseconds(startLimit).count()));
    if (!finished)
        endProgram(program);
    return finished;
}

// Starts the program with its first-frame report and waits for the report's first line: that
// line, or an empty one when it did not come.
QString startReportingFirstFrame(QProcess& program, QProcessEnvironment environment, QString& output) {
    environment.insert(QStringLiteral("VPNLINDRA_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    startProgram(program, QStringLiteral(VPNLINDRA_PROGRAM), environment);
    return waitForLine(program, QStringLiteral("FIRST_FRAME_MS "), output);
}

// A user of its own: the home and runtime directories decide which running instance a start meets.
QProcessEnvironment cleanEnvironment(const QTemporaryDir& user) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString home = user.filePath(QStringLiteral("home"));
    const QString runtime = user.filePath(QStringLiteral("runtime"));
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.remove(QStringLiteral("VPNLINDRA_FIRST_FRAME_PNG"));
    environment.remove(QStringLiteral("VPNLINDRA_REPORT_FIRST_FRAME"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

} // namespace

class VpnLindraProgramTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void savesItsFirstFrameAndKeepsRunning();
    void reportsTheTimeAndPeakMemoryAtTheFirstFrame();
    void signedOutFirstFrameLoadsNoControlsOrLayouts();
    void endsWithCodeOneWhenItsWindowCannotBeCreated();
    void endsCleanlyWhenTheSystemAsks_data();
    void endsCleanlyWhenTheSystemAsks();
    void secondStartRaisesTheFirstAndEnds();

private:
    QTemporaryDir _user;
};

void VpnLindraProgramTest::savesItsFirstFrameAndKeepsRunning() {
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString png = directory.filePath(QStringLiteral("first-frame.png"));
    QProcessEnvironment environment = cleanEnvironment(_user);
    environment.insert(QStringLiteral("VPNLINDRA_FIRST_FRAME_PNG"), png);

    QProcess program;
    startProgram(program, QStringLiteral(VPNLINDRA_PROGRAM), environment);
    QString output;
    const QString line = waitForLine(program, QStringLiteral("first frame:"), output);

    QCOMPARE(line, QStringLiteral("first frame: ") + png);
    const QImage frame(png);
    QCOMPARE(frame.size(), QSize(1280, 720));
    QCOMPARE(program.state(), QProcess::Running);
    endProgram(program);
}

void VpnLindraProgramTest::reportsTheTimeAndPeakMemoryAtTheFirstFrame() {
    QProcess program;
    QString output;
    const QString line = startReportingFirstFrame(program, cleanEnvironment(_user), output);

    const auto match = QRegularExpression(QStringLiteral("^FIRST_FRAME_MS (\\d+)$")).match(line);
    QVERIFY2(match.hasMatch(), qPrintable(output));
    const int milliseconds = match.captured(1).toInt();
    QVERIFY(milliseconds > 0);
    QVERIFY(milliseconds < int(std::chrono::milliseconds(startLimit).count()));

    // The peak at the first frame: at least the toolkit's own pages, and no more than the peak the
    // system reports for the process afterwards.
    const QString peakLine = waitForLine(program, QStringLiteral("FIRST_FRAME_PEAK_KB "), output);
    const auto peakMatch = QRegularExpression(QStringLiteral("^FIRST_FRAME_PEAK_KB (\\d+)$")).match(peakLine);
    QVERIFY2(peakMatch.hasMatch(), qPrintable(output));
    const qint64 peakAtFrame = peakMatch.captured(1).toLongLong();
    QFile status(QStringLiteral("/proc/%1/status").arg(program.processId()));
    QVERIFY(status.open(QIODevice::ReadOnly));
    const auto laterPeak = QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+) kB"))
                               .match(QString::fromLatin1(status.readAll()));
    QVERIFY(laterPeak.hasMatch());
    QVERIFY2(peakAtFrame > qint64{10} * 1024, qPrintable(peakLine));
    QVERIFY2(peakAtFrame <= laterPeak.captured(1).toLongLong(), qPrintable(laterPeak.captured(0)));

    QVERIFY(!output.contains(QStringLiteral("first frame:")));
    QCOMPARE(program.state(), QProcess::Running);
    endProgram(program);
}

// The signed-out start draws the sign-in screen with plain Qt Quick: at its first frame the program
// has loaded none of the libraries of Qt Quick Controls (their templates, the controls, the style)
// or of Qt Quick Layouts, no Qt Widgets (the program is a Qt GUI application; its tray is Qt's
// platform tray, made after the first frame where the system has one), and no image plugin (the
// logo is read as the PNG its name says it is).
void VpnLindraProgramTest::signedOutFirstFrameLoadsNoControlsOrLayouts() {
    QProcess program;
    QString output;
    QVERIFY2(!startReportingFirstFrame(program, cleanEnvironment(_user), output).isEmpty(),
             qPrintable(output));
    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromUtf8(maps.readAll());
    endProgram(program);

    QVERIFY(mapped.contains(QStringLiteral("libQt6Quick.so")));
    for (const QString& library :
         {QStringLiteral("libQt6QuickTemplates2"), QStringLiteral("libQt6QuickControls2"),
          QStringLiteral("libQt6QuickLayouts"), QStringLiteral("qtquickcontrols2"),
          QStringLiteral("libQt6Widgets"), QStringLiteral("plugins/imageformats/")})
        QVERIFY2(!mapped.contains(library), qPrintable(library));
}

// A copy of the program beside a qt.conf (Qt's ordinary deployment file) that points the QML
// imports at an empty directory: QtQuick cannot be found, so the window cannot be created.
void VpnLindraProgramTest::endsWithCodeOneWhenItsWindowCannotBeCreated() {
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString copy = directory.filePath(QStringLiteral("vpn_lindra"));
    QVERIFY(QFile::copy(QStringLiteral(VPNLINDRA_PROGRAM), copy));
    QVERIFY(QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ExeOwner));
    QVERIFY(QDir(directory.path()).mkdir(QStringLiteral("no-qml")));
    QFile qtConf(directory.filePath(QStringLiteral("qt.conf")));
    QVERIFY(qtConf.open(QIODevice::WriteOnly));
    const QString noQml = directory.filePath(QStringLiteral("no-qml"));
    qtConf.write(
        QStringLiteral("[Paths]\nPrefix=%1\nLibraries=%2\nPlugins=%3\nQmlImports=%4\nQml2Imports=%4\n")
            .arg(QLibraryInfo::path(QLibraryInfo::PrefixPath),
                 QLibraryInfo::path(QLibraryInfo::LibrariesPath),
                 QLibraryInfo::path(QLibraryInfo::PluginsPath), noQml)
            .toUtf8());
    qtConf.close();

    QProcess program;
    startProgram(program, copy, cleanEnvironment(_user));
    QVERIFY(endsByItself(program));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QVERIFY(program.readAllStandardOutput().isEmpty());
}

void VpnLindraProgramTest::endsCleanlyWhenTheSystemAsks_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM: the session ends") << int(SIGTERM);
    QTest::newRow("SIGINT: Ctrl-C in its terminal") << int(SIGINT);
    QTest::newRow("SIGHUP: its terminal goes away") << int(SIGHUP);
}

// Asked to end from outside once its window is up, the program quits as from its own menu: with
// code 0, and with its instance lock given back so that the next start is the instance again.
void VpnLindraProgramTest::endsCleanlyWhenTheSystemAsks() {
    QFETCH(int, signal);
    QProcess program;
    QString output;
    QVERIFY2(!startReportingFirstFrame(program, cleanEnvironment(_user), output).isEmpty(),
             qPrintable(output));
    // The work the start leaves until after the first frame (the public information, the country
    // service) first fails here, where no name resolves: a request still in flight when the
    // program ends is never resumed, and the sanitizer suite reports its frame as a leak.
    QTest::qWait(3000);
    QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
    QVERIFY(endsByItself(program));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    QProcess next;
    QVERIFY2(!startReportingFirstFrame(next, cleanEnvironment(_user), output).isEmpty(), qPrintable(output));
    QVERIFY(!output.contains(QStringLiteral("SINGLE_INSTANCE_SECOND_START")));
    endProgram(next);
}

void VpnLindraProgramTest::secondStartRaisesTheFirstAndEnds() {
    // Every start would report a first frame: the second one must draw none.
    QProcessEnvironment environment = cleanEnvironment(_user);
    environment.insert(QStringLiteral("VPNLINDRA_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    QProcess first;
    QString firstOutput;
    QVERIFY(!startReportingFirstFrame(first, environment, firstOutput).isEmpty());

    QProcess second;
    startProgram(second, QStringLiteral(VPNLINDRA_PROGRAM), environment);
    QVERIFY(endsByItself(second));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // It drew nothing and asked the first start, which confirmed.
    QCOMPARE(second.readAllStandardOutput(), QByteArrayLiteral("SINGLE_INSTANCE_SECOND_START raised=1\n"));
    QCOMPARE(waitForLine(first, QStringLiteral("SINGLE_INSTANCE_RAISE"), firstOutput),
             QStringLiteral("SINGLE_INSTANCE_RAISE"));
    QCOMPARE(first.state(), QProcess::Running);
    endProgram(first);

    // A start after the first one's end (killed, leaving its lock behind) is the instance again.
    QProcess third;
    QString thirdOutput;
    QVERIFY(!startReportingFirstFrame(third, environment, thirdOutput).isEmpty());
    QCOMPARE(third.state(), QProcess::Running);
    endProgram(third);
}

QTEST_GUILESS_MAIN(VpnLindraProgramTest)
#include "tst_vpn_lindra_program.moc"
