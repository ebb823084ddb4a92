/*
 * Drives the engine's ensureXray against real files in temporary folders and a local TLS backend,
 * and checks which core and driver end up in the work folder. One backend process, its certificate
 * and the control client live for the whole run, while the folders, the host emulator and the
 * status list are made anew before each test. A test usually lays out candidates or serves
 * archives, builds an EnginePlatform, creates an engine and waits for its task. It then compares
 * file digests, the emulator's recorded commands, the reported statuses and the backend's request
 * log. The emulator must outlive the engine, because the platform holds only a raw pointer to it.
 */
#include "api/pinned_http.h"
#include "dataplane/windows/windows_vpn_engine.h"
#include "dataplane/windows/zip_entries.h"
#include "engine_test_access.h"
#include "support/fake_xray/fake_xray_control.h"
#include "support/mock_backend_harness.h"
#include "support/test_support.h"
#include "support/windows_host_emulator.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// The markers are the last bytes of a file, so a test can tell which core is in place without
// running it. Both are 13 bytes long.
const QByteArray kOldMarker = "\nVL-CORE-OLD\n";
const QByteArray kNewMarker = "\nVL-CORE-NEW\n";

// Appends incompressible bytes (and a marker) to a copy of a program: a program still runs with
// bytes after its end, the file passes the size checks, and its archive stays large.
bool appendTail(const QString& path, qint64 bytes, const QByteArray& marker = {}) {
    // Append mode leaves the program's own bytes and file mode as they are, so an executable copy
    // stays executable.
    QFile file(path);
    if (!file.open(QIODevice::Append))
        return false;
    // The buffer starts uninitialized and is filled in whole 32-bit words, so pass a multiple of
    // four: 1'000'100 bytes are 250'025 words. Random content also gives each file its own digest,
    // which the digest comparisons rely on.
    QByteArray padding(bytes, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(padding.data()), bytes / 4);
    // With the default empty marker the second write adds zero bytes and still counts as a
    // success.
    return file.write(padding) == bytes && file.write(marker) == marker.size();
}

// Makes the parent folders first, so tests can name a path deep in a folder that does not exist
// yet. The result of mkpath is not needed, as the open fails without the folder. Existing content
// is replaced, and empty bytes leave an empty file for appendTail to fill.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened counts as not having the marker, so a scripted answer chosen by
// marker does not apply to it.
bool endsWith(const QString& path, const QByteArray& marker) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().endsWith(marker);
}

// Gives the digest as lower-case hex, or a null string when the file cannot be opened. The whole
// file is read into memory, which is fine for cores of a few megabytes.
QString sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

} // namespace

// Provisioning of the proxy core against real files, the stand-in core, and real archives served
// over TLS by the local backend (pinned by the certificate digest of the development settings).
class EngineProvisionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test finds these slots by name: initTestCase runs once, init runs before each test
    // function and again before each data row, and a slot ending in _data supplies the rows of its
    // namesake.
    void initTestCase();
    void init();
    void versionRule_data();
    void versionRule();
    void powerShellLiterals();
    void fastPathTouchesNothing();
    void tooOldCoreTriesCandidatesInOrder();
    void candidateOfExactlyMinimumSizeIsSkipped();
    void downloadReportsTheLastAttempt();
    void stalledReleaseFallsBackToMirror();
    void digestMismatchIsNeverUnpacked();
    void abandonedAttemptStopsDownloading();
    void archiveIsUnpackedAndSearched_data();
    void archiveIsUnpackedAndSearched();
    void damagedArchiveIsRefused_data();
    void damagedArchiveIsRefused();
    void copyReplacesWholeAndKeepsTheProgramRunnable();
    void failedCopyPassesTheReasonOnAndLeavesTheTarget();
    void engineDestroyedWhileTheVersionIsAsked();

private:
    // Gives a fresh copy of the default set-up, so a test can change settings or timings before
    // makeEngine without affecting the others.
    EnginePlatform platform();
    std::unique_ptr<WindowsVpnEngine> makeEngine(EnginePlatform platform);
    // The folder that the engine installs into. Nothing creates it in init, so a test that needs
    // an installed core makes it first.
    QString workDir() const { return QDir(_appSupport).filePath(QStringLiteral("vpnlindra_xray")); }
    // Keys are names inside the archive. A value is the program to copy there, or an empty string
    // for a small driver file. Returns an empty string on failure, which callers check.
    QString makeArchive(const QMap<QString, QString>& entries);
    // The extra fields go to the backend with the path and the file, for example a status of 404
    // or a stall after 1000 bytes.
    void serve(const QString& path, const QString& file, const QJsonObject& extra = {});
    QString release() const { return _backend->baseUrl() + QStringLiteral("/releases/Xray-windows-64.zip"); }
    // A mirror address is this prefix followed by the complete release address, scheme included.
    // That is why tests serve the mirror copy under "/mirror/" + release().
    QString mirrorPrefix() const { return _backend->baseUrl() + QStringLiteral("/mirror/"); }
    // Both arguments go in with one arg call, so a percent sign in the reason cannot be taken for
    // the second placeholder.
    QString expectedFailure(const QString& reason) const {
        return QStringLiteral(
                   "Exception: Не удалось скачать xray v26.7.28 (%1). Положите xray.exe и wintun.dll в %2")
            .arg(reason, QDir::toNativeSeparators(workDir()));
    }
    QString ensureFailure(WindowsVpnEngine& engine);

    // Declared before the backend so that it is destroyed after it: the certificate and key files
    // stay on disk as long as the process runs.
    QTemporaryDir _keys;
    std::unique_ptr<MockBackendProcess> _backend;
    std::unique_ptr<PinnedClient> _control;
    // Replaced in init, which deletes the previous test's folder with all its cores and archives.
    std::unique_ptr<QTemporaryDir> _root;
    // Engines reach this through a raw pointer in their platform. They are locals of a test, so
    // they are gone before init replaces the emulator.
    std::unique_ptr<WindowsHostEmulator> _host;
    QString _appSupport;
    QString _programDir;
    QString _localAppData;
    // Filled by the callback from makeEngine. In these tests an entry appears only when
    // provisioning goes as far as a download, so an empty list shows that local files were enough.
    QList<AppVpnStatus> _statuses;
};

// Order matters here: certificate, digest, settings override, security set-up, then the backend.
// Each step uses what the one before it made.
void EngineProvisionTest::initTestCase() {
    // The development settings pin the local backend's certificate, made here so that its digest
    // is known before anything reads the settings.
    const QString host = QStringLiteral("127.0.0.1.wild.test");
    // Both files go into _keys, which also holds the settings override below.
    const QString cert = _keys.filePath(QStringLiteral("cert.pem"));
    const QString key = _keys.filePath(QStringLiteral("key.pem"));
    QVERIFY(testing::makeCertificate(cert, key, host));
    const QString digest = testing::certificateSha256(cert);
    QVERIFY(!digest.isEmpty());
    QVERIFY(testing::useSettingsOverride(
        _keys.path(), QJsonObject{{QStringLiteral("VpnServerIp"), QStringLiteral("127.0.0.1")},
                                  {QStringLiteral("WildcardDnsSuffix"), QStringLiteral("wild.test")},
                                  {QStringLiteral("ApiCertSha256"), digest}}));
    installAppSecurity();

    // The archives it serves are made in temporary folders.
    _backend = std::make_unique<MockBackendProcess>(
        QStringList{QStringLiteral("--cert"), cert, QStringLiteral("--key"), key, QStringLiteral("--host"),
                    host, QStringLiteral("--files"), QDir::tempPath()});
    QVERIFY2(_backend->ready(), qPrintable(_backend->problem()));
    // The backend must present the very certificate that the settings pin. A difference would
    // otherwise show up later as unrelated download failures.
    QCOMPARE(_backend->certSha256(), digest);
    // The tests' own channel to the backend's control addresses, pinned to the same digest. It is
    // separate from the engine's downloads.
    _control = std::make_unique<PinnedClient>(digest);
}

// Gives each test and each data row empty folders, a new emulator and an empty status list. The
// application support folder is only named, not made, so that the engine has to cope with its
// absence.
void EngineProvisionTest::init() {
    _root = std::make_unique<QTemporaryDir>();
    QVERIFY(_root->isValid());
    _appSupport = _root->filePath(QStringLiteral("app support"));
    _programDir = _root->filePath(QStringLiteral("program"));
    _localAppData = _root->filePath(QStringLiteral("local"));
    QVERIFY(QDir().mkpath(_programDir));
    _host = std::make_unique<WindowsHostEmulator>();
    _statuses.clear();
    // The backend process is shared, so its files and request log would leak from one test to the
    // next. For instance, the stalled release test fetches from the mirror, and the abandoned
    // attempt test then requires that the log holds no mirror request.
    QCOMPARE(_control->send("DELETE", _backend->baseUrl() + QStringLiteral("/__mock/files")).status, 200);
    QCOMPARE(_control->send("DELETE", _backend->baseUrl() + QStringLiteral("/__mock/requests")).status, 200);
}

// Points each folder the engine asks for into _root and each command at the emulator. The lambdas
// capture paths by value, so a platform copied into an engine does not depend on the fixture's
// strings.
EnginePlatform EngineProvisionTest::platform() {
    EnginePlatform p;
    p.runner = _host.get();
    p.appSupportDirectory = [dir = _appSupport] { return dir; };
    p.tempDirectory = [dir = _root->path()] { return dir; };
    p.applicationDirectory = [dir = _programDir] { return dir; };
    // Only LOCALAPPDATA is defined, which leads the engine to its second place for candidates.
    // Other names read as unset, so the real environment cannot influence a test.
    p.environment = [dir = _localAppData](const QString& name) -> std::optional<QString> {
        if (name == QLatin1String("LOCALAPPDATA"))
            return dir;
        return std::nullopt;
    };
    p.settings.XrayReleaseUrl = release();
    p.settings.DownloadMirrorPrefix = mirrorPrefix();
    // Tests that expect an archive to be accepted, or refused for its digest, put their own value
    // here.
    p.settings.XrayArchiveSha256 = QStringLiteral("0");
    return p;
}

// Collects the engine's statuses in _statuses in the order they arrive. The callback captures the
// fixture, which outlives the engines.
std::unique_ptr<WindowsVpnEngine> EngineProvisionTest::makeEngine(EnginePlatform platform) {
    return std::make_unique<WindowsVpnEngine>(
        [this](const AppVpnStatus& status) { _statuses.append(status); }, std::move(platform));
}

// Builds the files in a staging folder, then packs them with the external zip program, which must
// be on the search path. The staging folder is left in place so tests can compare an unpacked file
// with its source.
QString EngineProvisionTest::makeArchive(const QMap<QString, QString>& entries) {
    const QString staging = _root->filePath(QStringLiteral("staging"));
    // Clears what an earlier call left, since QFile::copy refuses to overwrite and old files would
    // be packed as well.
    QDir(staging).removeRecursively();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QString target = QDir(staging).filePath(it.key());
        QDir().mkpath(QFileInfo(target).absolutePath());
        // An empty source means a driver: its fixed text is what the unpacking test later looks
        // for. A program gets 1'200'000 random bytes added, so both the core and the compressed
        // archive stay above a megabyte.
        if (it.value().isEmpty()) {
            if (!writeFile(target, "wintun driver"))
                return {};
        } else if (!QFile::copy(it.value(), target) || !appendTail(target, 1'200'000)) {
            return {};
        }
    }
    QString zip = _root->filePath(QStringLiteral("release.zip"));
    // The zip program adds to an existing archive instead of replacing it, so an old one has to go
    // first.
    QFile::remove(zip);
    QProcess zipper;
    // Running inside the staging folder makes the stored names relative, such as bin/wxray.exe,
    // with no temporary path in them.
    zipper.setWorkingDirectory(staging);
    zipper.start(QStringLiteral("zip"),
                 QStringList{QStringLiteral("-q"), QStringLiteral("-r"), zip, QStringLiteral(".")});
    if (!zipper.waitForFinished(60'000) || zipper.exitCode() != 0)
        return {};
    return zip;
}

// Registers a file with the backend under a path. The path and the file are inserted after the
// extra fields, so they win over keys of the same name.
void EngineProvisionTest::serve(const QString& path, const QString& file, const QJsonObject& extra) {
    QJsonObject body = extra;
    body.insert(QStringLiteral("path"), path);
    body.insert(QStringLiteral("file"), file);
    const Answer answer = _control->send("POST", _backend->baseUrl() + QStringLiteral("/__mock/files"),
                                         QJsonDocument(body).toJson(QJsonDocument::Compact),
                                         {{"Content-Type", "application/json"}});
    // A failed comparison leaves only this helper. The test is marked as failed but its caller
    // goes on.
    QCOMPARE(answer.status, 200);
}

// Waits for provisioning to end and gives its message. A success becomes the text "no failure", so
// a comparison with an expected message fails readably instead of reading an empty optional.
QString EngineProvisionTest::ensureFailure(WindowsVpnEngine& engine) {
    return testing::failureOf(engine.ensureXray()).value_or(QStringLiteral("no failure"));
}

// The parts are compared as numbers from left to right against 26.7.28. So 26.8.0 passes although
// its patch number is lower, and 25.12.31 fails although its minor number is higher.
void EngineProvisionTest::versionRule_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("newEnough");
    QTest::newRow("minimum") << QStringLiteral("Xray 26.7.28 (Xray, Penetrates Everything.) Custom") << true;
    QTest::newRow("older patch") << QStringLiteral("Xray 26.7.27 (x)") << false;
    QTest::newRow("older major") << QStringLiteral("Xray 25.12.31") << false;
    QTest::newRow("newer minor") << QStringLiteral("Xray 26.8.0") << true;
    QTest::newRow("newer major") << QStringLiteral("Xray   27.0.0") << true;
    // The output holds two versions, and 26.7.1 comes first. It decides the result, so the later
    // 27.0.0 does not help.
    QTest::newRow("first match counts") << QStringLiteral("Xray 26.7.1\nXray 27.0.0") << false;
    QTest::newRow("letter case counts") << QStringLiteral("xray 27.0.0") << false;
    QTest::newRow("no version") << QStringLiteral("permission denied") << false;
}

void EngineProvisionTest::versionRule() {
    QFETCH(QString, output);
    QFETCH(bool, newEnough);
    QCOMPARE(WindowsVpnEngine::versionIsNewEnough(output), newEnough);
}

// In a single-quoted PowerShell literal only the quote itself needs care, and it is doubled.
// Backslashes stay single, and a null string still yields a pair of quotes, so it remains an
// argument.
void EngineProvisionTest::powerShellLiterals() {
    QCOMPARE(WindowsVpnEngine::powerShellQuoted(QStringLiteral("C:\\Users\\O'Neil\\x")),
             QStringLiteral("'C:\\Users\\O''Neil\\x'"));
    QCOMPARE(WindowsVpnEngine::powerShellQuoted(QString()), QStringLiteral("''"));
}

// With a large enough core, a driver beside it and a good version, provisioning ends after one
// version query. The core's digest before and after shows that it was not replaced by an equal
// version.
void EngineProvisionTest::fastPathTouchesNothing() {
    QVERIFY(QDir().mkpath(workDir()));
    const QString installed = testing::installFakeXray(workDir());
    // The added million bytes lift the fake core above the size limit, whatever its own size is.
    QVERIFY(!installed.isEmpty() && appendTail(installed, 1'000'000));
    QVERIFY(writeFile(QDir(workDir()).filePath(QStringLiteral("wintun.dll")), "driver"));
    const QString before = sha256Of(QDir(workDir()).filePath(QStringLiteral("xray.exe")));
    auto engine = makeEngine(platform());
    testing::runToEnd(engine->ensureXray());
    // The exact list also rules out a second query and any other program.
    QCOMPARE(_host->commandLines(),
             QStringList{QDir(workDir()).filePath(QStringLiteral("xray.exe")) + QStringLiteral(" version")});
    QCOMPARE(_host->commands.first().command.limit, std::optional<std::chrono::milliseconds>(10s));
    QVERIFY(_statuses.isEmpty());
    QCOMPARE(sha256Of(QDir(workDir()).filePath(QStringLiteral("xray.exe"))), before);
    // The request log is the proof that nothing was downloaded, as a fetch of the release would
    // leave its path there.
    const Answer requests = _control->send("GET", _backend->baseUrl() + QStringLiteral("/__mock/requests"));
    QVERIFY2(!requests.body.contains("releases"), requests.body.constData());
}

void EngineProvisionTest::tooOldCoreTriesCandidatesInOrder() {
    // The version query answers by the marker at the end of the file that is in place.
    const auto markedBy = [](const QByteArray& marker) {
        // The marker is captured by value because the emulator keeps the matcher after this lambda
        // returns. The file is read when the command runs, so the answer changes once the engine
        // has replaced the core at the same path.
        return [marker](const CommandSpec& command) {
            return command.program.endsWith(QLatin1String("xray.exe")) && endsWith(command.program, marker);
        };
    };
    WindowsHostEmulator::Scripted old;
    old.stdOut = QStringLiteral("Xray 26.7.27 (stand-in)");
    WindowsHostEmulator::Scripted fresh;
    fresh.stdOut = QStringLiteral("Xray 26.7.28 (stand-in)");
    _host->script(markedBy(kOldMarker), old);
    _host->script(markedBy(kNewMarker), fresh);

    const QString installed = QDir(workDir()).filePath(QStringLiteral("xray.exe"));
    // The file is 1'000'000 random bytes plus the 13 of the marker, just above the limit. It is
    // thus turned down for its version and not for its size.
    QVERIFY(writeFile(installed, QByteArray()) && appendTail(installed, 1'000'000, kOldMarker));
    QVERIFY(writeFile(QDir(workDir()).filePath(QStringLiteral("wintun.dll")), "old driver"));
    // The first candidate, beside the program, is large enough but also old. It has to be tried
    // and rejected before the one under LOCALAPPDATA gets its turn.
    const QString first = QDir(_programDir).filePath(QStringLiteral("xray.exe"));
    QVERIFY(writeFile(first, QByteArray()) && appendTail(first, 1'000'100, kOldMarker));
    QVERIFY(writeFile(QDir(_programDir).filePath(QStringLiteral("wintun.dll")), "first driver"));
    const QString secondDir = _localAppData + QStringLiteral("/VpnLindraWindows/bin");
    const QString second = secondDir + QStringLiteral("/xray.exe");
    QVERIFY(writeFile(second, QByteArray()) && appendTail(second, 1'000'200, kNewMarker));
    QVERIFY(writeFile(secondDir + QStringLiteral("/wintun.dll"), "second driver"));

    auto engine = makeEngine(platform());
    testing::runToEnd(engine->ensureXray());
    QCOMPARE(sha256Of(installed), sha256Of(second));
    QFile driver(QDir(workDir()).filePath(QStringLiteral("wintun.dll")));
    QVERIFY(driver.open(QIODevice::ReadOnly));
    // The driver must come from the same folder as the accepted core. Text left from the first
    // candidate would mean a mixed pair.
    QCOMPARE(driver.readAll(), QByteArray("second driver"));
    // Three version queries: the installed core, the first candidate after copying and the second
    // after copying. Since the last one is accepted, no download status follows.
    QCOMPARE(_host->commands.size(), 3);
    QVERIFY(_statuses.isEmpty());
}

// The limit is exclusive: a file of 1'000'000 bytes is still too small, so it is neither copied
// nor asked for its version. Both download addresses are made to fail, which leaves provisioning
// with nothing to install.
void EngineProvisionTest::candidateOfExactlyMinimumSizeIsSkipped() {
    const QString candidate = QDir(_programDir).filePath(QStringLiteral("xray.exe"));
    QVERIFY(writeFile(candidate, QByteArray(1'000'000, 'x')));
    EnginePlatform p = platform();
    p.environment = [](const QString&) { return std::nullopt; };
    p.settings.XrayReleaseUrl = _backend->baseUrl() + QStringLiteral("/nothing-here.zip");
    // Nothing listens on port 1, so the mirror attempt is refused at once. Its reason, and not the
    // release's, is the one expected in the message.
    p.settings.DownloadMirrorPrefix = QStringLiteral("https://127.0.0.1:1/");
    auto engine = makeEngine(p);
    const QString failure = ensureFailure(*engine);
    QVERIFY2(failure.startsWith(QStringLiteral("Exception: Не удалось скачать xray v26.7.28 (")),
             qPrintable(failure));
    QVERIFY2(failure.contains(QStringLiteral("Connection refused")), qPrintable(failure));
    QVERIFY(!QFile::exists(QDir(workDir()).filePath(QStringLiteral("xray.exe"))));
    // The single CONNECTING status belongs to the download as a whole. The second address does not
    // add another.
    QCOMPARE(_statuses.size(), 1);
    QCOMPARE(_statuses.first().state(), QStringLiteral("CONNECTING"));
}

// The release answers 404 and the mirror answers 200 with only 500 bytes. A good status is not
// enough for so small a body, and the message carries the mirror's "HTTP 200" because it was tried
// last.
void EngineProvisionTest::downloadReportsTheLastAttempt() {
    const QString small = _root->filePath(QStringLiteral("small.zip"));
    QVERIFY(writeFile(small, QByteArray(500, 'z')));
    serve(QStringLiteral("/releases/Xray-windows-64.zip"), small, {{QStringLiteral("status"), 404}});
    serve(QStringLiteral("/mirror/") + release(), small);
    auto engine = makeEngine(platform());
    QCOMPARE(ensureFailure(*engine), expectedFailure(QStringLiteral("HTTP 200")));
    const Answer requests = _control->send("GET", _backend->baseUrl() + QStringLiteral("/__mock/requests"));
    // The log also records request headers, so the engine's user agent can be checked here.
    QVERIFY(requests.body.contains("VpnLindraWindows/2.0"));
}

// The release sends 1000 bytes and then hangs. The time limit ends that attempt, and the same
// archive is then fetched whole from the mirror.
void EngineProvisionTest::stalledReleaseFallsBackToMirror() {
    const QString zip = makeArchive({{QStringLiteral("xray.exe"), testing::fakeXrayProgram()},
                                     {QStringLiteral("wintun.dll"), QString()}});
    QVERIFY(!zip.isEmpty());
    serve(QStringLiteral("/releases/Xray-windows-64.zip"), zip,
          {{QStringLiteral("stall_after_bytes"), 1000}});
    serve(QStringLiteral("/mirror/") + release(), zip);
    EnginePlatform p = platform();
    // sha256Of gives lower case, so the upper-case setting checks that digests are compared
    // without regard to case.
    p.settings.XrayArchiveSha256 = sha256Of(zip).toUpper();
    p.timings.coreDownloadLimit = 1500ms;
    auto engine = makeEngine(p);
    QElapsedTimer clock;
    clock.start();
    testing::runToEnd(engine->ensureXray());
    // A shorter time would mean that the release had not been waited for up to its limit, and that
    // the fallback was not what this test exercised.
    QVERIFY(clock.elapsed() >= 1500);
    QVERIFY(QFile::exists(QDir(workDir()).filePath(QStringLiteral("xray.exe"))));
    QVERIFY(QFile::exists(QDir(workDir()).filePath(QStringLiteral("wintun.dll"))));
}

// Both addresses deliver a complete archive, but the configured digest matches neither. The
// failure has to come from the digest check, before a file is written to the work folder.
void EngineProvisionTest::digestMismatchIsNeverUnpacked() {
    const QString zip = makeArchive({{QStringLiteral("xray.exe"), testing::fakeXrayProgram()},
                                     {QStringLiteral("wintun.dll"), QString()}});
    QVERIFY(!zip.isEmpty());
    serve(QStringLiteral("/releases/Xray-windows-64.zip"), zip);
    serve(QStringLiteral("/mirror/") + release(), zip);
    EnginePlatform p = platform();
    p.settings.XrayArchiveSha256 = QString(64, QLatin1Char('a'));
    auto engine = makeEngine(p);
    const QString failure = ensureFailure(*engine);
    QVERIFY2(failure.contains(QStringLiteral("SHA-256 mismatch")), qPrintable(failure));
    QCOMPARE(QDir(workDir()).entryList(QDir::Files), QStringList());
    // PowerShell could be used to unpack an archive, so its absence from the recorded commands
    // supports the empty folder above.
    for (const WindowsHostEmulator::Recorded& recorded : _host->commands)
        QVERIFY(recorded.command.program != WindowsHostEmulator::powerShellProgram());
}

void EngineProvisionTest::abandonedAttemptStopsDownloading() {
    // The release stalls; while it does, the attempt that asked is abandoned (a newer connect or
    // the connect limit advances the generation). The download stops at once: no mirror, no file.
    const QString zip = makeArchive({{QStringLiteral("xray.exe"), testing::fakeXrayProgram()},
                                     {QStringLiteral("wintun.dll"), QString()}});
    QVERIFY(!zip.isEmpty());
    serve(QStringLiteral("/releases/Xray-windows-64.zip"), zip,
          {{QStringLiteral("stall_after_bytes"), 1000}});
    serve(QStringLiteral("/mirror/") + release(), zip);
    EnginePlatform p = platform();
    p.settings.XrayArchiveSha256 = sha256Of(zip);
    // At 20 seconds the download limit cannot be what ends this attempt. Only the check of the
    // generation, made each 20 ms, can do so within the three seconds allowed below.
    p.timings.coreDownloadLimit = 20s;
    p.timings.abandonCheckPeriod = 20ms;
    auto engine = makeEngine(p);
    // A QCoro task starts running when it is called, so the download is under way before the timer
    // is set. The timer itself fires in the event loop that failureOf runs.
    QCoro::Task<> ensuring = engine->ensureXray();
    QTimer::singleShot(300ms, [&engine] { EngineTestAccess::advanceGeneration(*engine); });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(testing::failureOf(std::move(ensuring)),
             std::optional<QString>(QStringLiteral("Exception: connect attempt abandoned")));
    QVERIFY(clock.elapsed() < 3000);
    const Answer requests = _control->send("GET", _backend->baseUrl() + QStringLiteral("/__mock/requests"));
    // The logged release request shows that the attempt was abandoned during the download and not
    // before it.
    QVERIFY(requests.body.contains("/releases/Xray-windows-64.zip"));
    QVERIFY(!requests.body.contains("/mirror/"));
    QCOMPARE(QDir(workDir()).entryList(QDir::Files), QStringList());
}

// Each row lists the core and driver names to pack and the expected message, where an empty
// message means success. The names may lie in subfolders, as the search goes by the last part of
// the path.
void EngineProvisionTest::archiveIsUnpackedAndSearched_data() {
    QTest::addColumn<QStringList>("cores");
    QTest::addColumn<QStringList>("drivers");
    QTest::addColumn<QString>("failure");
    QTest::newRow("core in a subfolder")
        << QStringList{QStringLiteral("Xray-windows-64/bin/xray.exe")}
        << QStringList{QStringLiteral("Xray-windows-64/wintun.dll")} << QString();
    QTest::newRow("no driver") << QStringList{QStringLiteral("xray.exe")} << QStringList()
                               << QStringLiteral(
                                      "Exception: Не найден wintun.dll — нужен для полного TUN на Windows");
    QTest::newRow("no core") << QStringList() << QStringList{QStringLiteral("wintun.dll")}
                             << QStringLiteral("Exception: Не удалось распаковать xray.exe");
    // Names that only end in the right ones are not taken.
    QTest::newRow("look-alike core") << QStringList{QStringLiteral("bin/wxray.exe")}
                                     << QStringList{QStringLiteral("wintun.dll")}
                                     << QStringLiteral("Exception: Не удалось распаковать xray.exe");
    QTest::newRow("look-alike driver")
        << QStringList{QStringLiteral("xray.exe")} << QStringList{QStringLiteral("bin/old-wintun.dll")}
        << QStringLiteral("Exception: Не найден wintun.dll — нужен для полного TUN на Windows");
}

void EngineProvisionTest::archiveIsUnpackedAndSearched() {
    QFETCH(QStringList, cores);
    QFETCH(QStringList, drivers);
    QFETCH(QString, failure);
    QMap<QString, QString> entries;
    for (const QString& core : cores)
        entries.insert(core, testing::fakeXrayProgram());
    for (const QString& driver : drivers)
        entries.insert(driver, QString());
    // Without a core the archive would hold only a few bytes and could fail for its size. The
    // padding file keeps it large, so the row reaches the search and fails for the absent core.
    if (cores.isEmpty())
        entries.insert(QStringLiteral("padding.bin"), testing::fakeXrayProgram());
    // The digest is taken from the archive just made, because the random padding makes it
    // different on each run.
    const QString zip = makeArchive(entries);
    QVERIFY(!zip.isEmpty());
    serve(QStringLiteral("/releases/Xray-windows-64.zip"), zip);
    EnginePlatform p = platform();
    p.settings.XrayArchiveSha256 = sha256Of(zip);
    auto engine = makeEngine(p);

    if (failure.isEmpty()) {
        testing::runToEnd(engine->ensureXray());
        // The core and the driver are the archive's own files, unpacked in memory: nothing else of
        // the archive reaches the folder, and no program is run to unpack it.
        const QString core = QDir(workDir()).filePath(QStringLiteral("xray.exe"));
        // The staging folder still holds the source under its name in the archive, while the
        // engine installs it as plain xray.exe.
        QCOMPARE(sha256Of(core),
                 sha256Of(QDir(_root->filePath(QStringLiteral("staging"))).filePath(cores.first())));
        QVERIFY(QFileInfo(core).isExecutable());
        QFile driver(QDir(workDir()).filePath(QStringLiteral("wintun.dll")));
        QVERIFY(driver.open(QIODevice::ReadOnly));
        QCOMPARE(driver.readAll(), QByteArray("wintun driver"));
    } else {
        QCOMPARE(ensureFailure(*engine), failure);
    }
    for (const WindowsHostEmulator::Recorded& recorded : _host->commands)
        QVERIFY(recorded.command.program != WindowsHostEmulator::powerShellProgram());
    // Success and failure alike report one status, as all rows reach the download.
    QCOMPARE(_statuses.size(), 1);
}

// The archive is read in memory: a damaged one fails with a reason and yields no file.
void EngineProvisionTest::damagedArchiveIsRefused_data() {
    QTest::addColumn<int>("cutAtEnd");
    QTest::addColumn<int>("flipFromStart");
    QTest::addColumn<QString>("reason");
    // No bytes are cut, and -1 means that none is flipped. This row shows that the other rows fail
    // because of the damage and not because of the archive's make-up.
    QTest::newRow("intact") << 0 << -1 << QString();
    // A ZIP archive without a comment ends in a record of 22 bytes. Taking 10 away leaves no
    // complete record to locate the entries by.
    QTest::newRow("end record cut off") << 10 << -1 << QStringLiteral("not a ZIP archive");
    // The first local header's data begins after 30 bytes and the name: a byte inside it changes.
    QTest::newRow("core's data changed") << 0 << 200 << QStringLiteral("xray.exe");
    // Byte 1 belongs to the signature at the start of the local header. The entry list at the end
    // still names the core, so the message can name it too.
    QTest::newRow("local header changed") << 0 << 1 << QStringLiteral("malformed ZIP entry xray.exe");
}

void EngineProvisionTest::damagedArchiveIsRefused() {
    QFETCH(int, cutAtEnd);
    QFETCH(int, flipFromStart);
    QFETCH(QString, reason);
    const QString zip = makeArchive({{QStringLiteral("xray.exe"), testing::fakeXrayProgram()}});
    QFile file(zip);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray archive = file.readAll();
    archive.chop(cutAtEnd);
    // XOR with a nonzero value is sure to change the byte, whatever the random archive holds
    // there.
    if (flipFromStart >= 0)
        archive[flipFromStart] = static_cast<char>(archive.at(flipFromStart) ^ 0x5a);
    QMap<QString, QByteArray> files;
    QString problem;
    // Two names are asked for but the archive holds only the core. The intact row still succeeds,
    // so an absent name is not an error here and the caller has to look at which files came back.
    const bool read = zip_entries::extract(
        archive, {QStringLiteral("xray.exe"), QStringLiteral("wintun.dll")}, &files, &problem);
    if (reason.isEmpty()) {
        QVERIFY2(read, qPrintable(problem));
        QCOMPARE(files.keys(), QStringList{QStringLiteral("xray.exe")});
        QCOMPARE(
            QCryptographicHash::hash(files.value(QStringLiteral("xray.exe")), QCryptographicHash::Sha256)
                .toHex(),
            sha256Of(QDir(_root->filePath(QStringLiteral("staging"))).filePath(QStringLiteral("xray.exe")))
                .toLatin1());
    } else {
        QVERIFY(!read);
        QVERIFY2(problem.contains(reason), qPrintable(problem));
        // A failed read must hand over nothing, not even the entries read before the damage was
        // met.
        QVERIFY(files.isEmpty());
    }
}

void EngineProvisionTest::copyReplacesWholeAndKeepsTheProgramRunnable() {
    // An installed core too old to keep, and a candidate beside the program: the real stand-in core.
    WindowsHostEmulator::Scripted old;
    old.stdOut = QStringLiteral("Xray 26.7.27 (stand-in)");
    // Only the installed core ends in the old marker. The copied candidate has no marker, so this
    // answer no longer applies after the copy and the emulator runs the program instead.
    _host->script([](const CommandSpec& command) { return endsWith(command.program, kOldMarker); }, old);
    const QString installed = QDir(workDir()).filePath(QStringLiteral("xray.exe"));
    QVERIFY(writeFile(installed, QByteArray()) && appendTail(installed, 1'000'000, kOldMarker));
    const QString candidate = testing::installFakeXray(_programDir);
    QVERIFY(!candidate.isEmpty() && appendTail(candidate, 1'000'000));
    QVERIFY(writeFile(QDir(_programDir).filePath(QStringLiteral("wintun.dll")), "driver"));

    auto engine = makeEngine(platform());
    testing::runToEnd(engine->ensureXray());
    QCOMPARE(sha256Of(installed), sha256Of(candidate));
    // The copy was accepted by running it: its version query ran the copied program itself.
    QVERIFY(QFileInfo(installed).isExecutable());
    // One query for the old core and one for its replacement.
    QCOMPARE(_host->commandsKnownAs(QStringLiteral("version")).size(), 2);
    // Nothing is left of the temporary copies.
    QCOMPARE(QDir(workDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{QStringLiteral("wintun.dll"), QStringLiteral("xray.exe")}));
}

void EngineProvisionTest::failedCopyPassesTheReasonOnAndLeavesTheTarget() {
    // The target cannot be replaced: a folder holds its name (a core in use does the same on Windows).
    const QString blocked = QDir(workDir()).filePath(QStringLiteral("xray.exe"));
    // Writing a file inside makes xray.exe a folder that is not empty, which a rename or a plain
    // file removal cannot replace.
    QVERIFY(writeFile(QDir(blocked).filePath(QStringLiteral("inside.txt")), "kept"));
    const QString candidate = QDir(_programDir).filePath(QStringLiteral("xray.exe"));
    QVERIFY(writeFile(candidate, QByteArray()) && appendTail(candidate, 1'000'100));
    auto engine = makeEngine(platform());
    const QString failure = ensureFailure(*engine);
    // The message names the candidate as it was passed in and the target with native separators,
    // followed by the system's reason. A failed copy ends provisioning: it does not go on to a
    // download, as the empty status list below confirms.
    QVERIFY2(failure.startsWith(QStringLiteral("Exception: cannot copy %1 to %2: ")
                                    .arg(candidate, QDir::toNativeSeparators(blocked))),
             qPrintable(failure));
    // The reason the system gave follows the colon.
    QVERIFY2(failure.size() > failure.lastIndexOf(QStringLiteral(": ")) + 2, qPrintable(failure));
    QFile inside(QDir(blocked).filePath(QStringLiteral("inside.txt")));
    QVERIFY(inside.open(QIODevice::ReadOnly));
    QCOMPARE(inside.readAll(), QByteArray("kept"));
    // The blocking folder is the only entry left, so the temporary copy was removed after the
    // failure as well.
    QCOMPARE(QDir(workDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("xray.exe")});
    QVERIFY(_statuses.isEmpty());
}

void EngineProvisionTest::engineDestroyedWhileTheVersionIsAsked() {
    // The installed core is too old; while its version query runs, the engine is destroyed. The
    // operation must fail, and read and touch nothing more: no candidate copied, no download.
    WindowsHostEmulator::Scripted slowOld;
    slowOld.stdOut = QStringLiteral("Xray 26.7.27 (stand-in)");
    slowOld.delay = 300ms;
    // The answer takes 300 ms and the engine is destroyed after 100 ms, so the coroutine is
    // waiting for the query at that moment. When it resumes it must notice this before it uses a
    // member.
    _host->answer(QStringLiteral("version"), slowOld);
    const QString installed = QDir(workDir()).filePath(QStringLiteral("xray.exe"));
    QVERIFY(writeFile(installed, QByteArray()) && appendTail(installed, 1'000'000, kOldMarker));
    const QString before = sha256Of(installed);
    const QString candidate = QDir(_programDir).filePath(QStringLiteral("xray.exe"));
    // A usable candidate with a driver is laid out on purpose: an operation that went on would
    // copy it, and the digest and driver checks below would show that.
    QVERIFY(writeFile(candidate, QByteArray()) && appendTail(candidate, 1'000'100, kNewMarker));
    QVERIFY(writeFile(QDir(_programDir).filePath(QStringLiteral("wintun.dll")), "driver"));

    auto engine = makeEngine(platform());
    QCoro::Task<> ensuring = engine->ensureXray();
    // A count cannot be -1, so the comparison below also fails if the timer has not fired.
    qsizetype commandsAtDestruction = -1;
    QTimer::singleShot(100ms, [&] {
        commandsAtDestruction = _host->commands.size();
        engine.reset();
    });
    const std::optional<QString> failure = testing::failureOf(std::move(ensuring));
    QVERIFY(!engine);
    QCOMPARE(failure,
             std::optional<QString>(QStringLiteral("Exception: Подключение прервано: VPN-движок закрыт.")));
    // Compares with the count at destruction, so a command started afterwards is caught even if it
    // changed no file.
    QCOMPARE(_host->commands.size(), commandsAtDestruction);
    QCOMPARE(sha256Of(installed), before);
    QVERIFY(!QFile::exists(QDir(workDir()).filePath(QStringLiteral("wintun.dll"))));
    QVERIFY(_statuses.isEmpty());
}

// Gives the tests a QCoreApplication without a GUI, whose event loop the timers and coroutines
// need. The moc output is included after it because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(EngineProvisionTest)
#include "tst_engine_provision.moc"
