// Provisioning of the proxy core: accept what is installed, else copy a local install, else
// download the release archive, verify its digest and unpack the core and its driver from it.

#include "dataplane/windows/windows_vpn_engine.h"

#include "dataplane/windows/zip_entries.h"

#include "api/pinned_http.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/paths.h"

#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Brings a core and its driver into the engine's folder, with `ensureXray` walking through the
// sources and the other functions judging or moving the files. `isNewEnough` runs the installed
// core and hands its output to `versionIsNewEnough`; it answers false where it fails, while
// `ensureXray` throws when no source works. `downloadArchive` hands back a body only after its
// status, size and digest have passed, so nothing unverified from the network reaches the folder.
// The generation read at the start of `ensureXray` ties the download to one connect attempt, and
// the engine's existence is checked again after suspensions before its members are used.
constexpr qint64 kMinimumCoreSize = 1'000'000;
// The release archive is some tens of megabytes; a body far past that is not it.
constexpr qint64 kArchiveLimit = qint64{256} << 20;
// The download failure text in `ensureXray` spells out the same version, so the two have to change
// together.
constexpr int kMinimumVersion[3] = {26, 7, 28};

// One download attempt: the accepted body, or the reason it was not accepted.
struct Download {
    std::optional<QByteArray> body;
    QString reason;
};

// Downloads `url` under `limit`, and gives up as soon as `wanted` says the attempt was abandoned.
QCoro::Task<Download> downloadArchive(QUrl url, QString expectedSha256, std::chrono::milliseconds limit,
                                      std::function<bool()> wanted, std::chrono::milliseconds checkPeriod) {
    // Held in the coroutine's frame, so the client lives through the whole wait for the reply.
    std::unique_ptr<HttpClient> client(newHttpClient());
    client->setBodyLimit(kArchiveLimit);
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "VpnLindraWindows/2.0");
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QPointer<QNetworkReply> reply = client->get(request);
    bool timedOut = false;
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    limitTimer.setTimerType(Qt::PreciseTimer);
    // The flag is set before `abort()`, because aborting finishes the reply and the code after the
    // wait must already see why. Using the reply as context drops the connection if the reply is
    // destroyed.
    QObject::connect(&limitTimer, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    limitTimer.start(limit);
    bool abandoned = false;
    QTimer abandonTimer;
    // This timer repeats, so an abandoned attempt is noticed at the latest about one `checkPeriod`
    // afterwards instead of running on to the full limit.
    QObject::connect(&abandonTimer, &QTimer::timeout, reply, [&abandoned, &wanted, reply] {
        if (wanted())
            return;
        abandoned = true;
        reply->abort();
    });
    abandonTimer.start(checkPeriod);
    // The wait has no limit of its own; it ends when the reply finishes, which includes an abort
    // by either timer.
    co_await qCoro(reply.data()).waitForFinished(std::chrono::milliseconds(-1));
    limitTimer.stop();
    abandonTimer.stop();

    Download result;
    // The two abort flags are tested first: an aborted reply may already carry status 200 and part
    // of the body, and would otherwise be reported as a digest mismatch or a network error.
    if (abandoned) {
        result.reason = QStringLiteral("abandoned");
    } else if (timedOut) {
        result.reason = AppError::timeout(limit).text();
    } else if (HttpClient::bodyTooLarge(*reply)) {
        result.reason = QStringLiteral("archive larger than %1 bytes").arg(kArchiveLimit);
    } else if (const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
               status > 0) {
        const QByteArray body = reply->readAll();
        // A short page served with status 200 is refused too: 5,000 bytes are not above 1,000,000,
        // and the reason then reads "HTTP 200".
        if (status != 200 || body.size() <= kMinimumCoreSize) {
            result.reason = QStringLiteral("HTTP %1").arg(status);
        } else {
            const QString digest =
                QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
            // The computed digest is lower-case hex, so the configured one may be in either case
            // and have blanks around it. A transfer cut off after its 200 header is also caught
            // here, as a partial body hashes differently.
            if (digest.compare(expectedSha256.trimmed(), Qt::CaseInsensitive) == 0)
                result.body = body;
            else
                result.reason =
                    QStringLiteral("SHA-256 mismatch: got %1, expected %2").arg(digest, expectedSha256);
        }
    } else {
        // Without a status no HTTP answer arrived at all, so the reason comes from the network
        // error, for example a failed name lookup.
        result.reason = mapNetworkReplyError(reply->error(), reply->errorString(), url.host()).text();
    }
    reply->deleteLater();
    co_return result;
}

// Replaces `target` with a copy of `source`: the copy is written under a temporary name beside the
// target and then renamed over it, so a failed copy (a core still running, a full disk) leaves the
// old file whole. The operating system's reason is passed on.
void copyOver(const QString& source, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw AppError::plain(
            QStringLiteral("cannot copy %1 to %2: %3").arg(source, target, in.errorString()));
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw AppError::plain(
            QStringLiteral("cannot copy %1 to %2: %3").arg(source, target, out.errorString()));
    constexpr qint64 kChunk = 1 << 20;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kChunk);
        // An empty chunk with an error has to stop the loop: writing zero bytes counts as success
        // below, and `atEnd()` might never become true.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            throw AppError::plain(
                QStringLiteral("cannot copy %1 to %2: %3").arg(source, target, in.errorString()));
        if (out.write(chunk) != chunk.size())
            throw AppError::plain(
                QStringLiteral("cannot copy %1 to %2: %3").arg(source, target, out.errorString()));
    }
    // Until this call the target is untouched. A throw further up destroys the uncommitted
    // QSaveFile, which discards its temporary file.
    if (!out.commit())
        throw AppError::plain(QStringLiteral("cannot replace %1: %2").arg(target, out.errorString()));
    // The copy runs like the original (this keeps the executable bit where there is one).
    QFile::setPermissions(target, in.permissions());
}

} // namespace

// Parts are compared from the left and the first difference decides. Against 26.7.28, "Xray
// 26.8.0" passes at the second part without a look at the third, "Xray 25.12.99" fails at the
// first, and an equal version passes after the loop. Output without such a version is too old.
bool WindowsVpnEngine::versionIsNewEnough(const QString& versionOutput) {
    static const QRegularExpression pattern(QStringLiteral(R"(Xray\s+(\d+)\.(\d+)\.(\d+))"));
    const QRegularExpressionMatch match = pattern.match(versionOutput);
    if (!match.hasMatch())
        return false;
    for (int part = 0; part < 3; ++part) {
        bool ok = false;
        // A run of digits too large for an int fails to convert and makes the version
        // unacceptable.
        const int number = match.captured(part + 1).toInt(&ok);
        if (!ok)
            return false;
        if (number != kMinimumVersion[part])
            return number > kMinimumVersion[part];
    }
    return true;
}

QCoro::Task<bool> WindowsVpnEngine::isNewEnough() {
    QPointer<WindowsVpnEngine> self(this);
    try {
        const QString core = co_await _xrayExe();
        if (!self)
            co_return false;
        // A missing or very small file is refused before anything is started.
        const QFileInfo info(core);
        if (!info.exists() || info.size() < kMinimumCoreSize)
            co_return false;
        CommandSpec version{core, {QStringLiteral("version")}, false, _platform.timings.versionQueryLimit};
        const ProcessResult result = co_await _platform.runner->run(std::move(version));
        if (!self)
            co_return false;
        // Both streams are searched, joined by a line break so their texts cannot run together.
        // The exit code plays no part.
        co_return !result.failedToStart &&
            versionIsNewEnough(result.stdOut + QLatin1Char('\n') + result.stdErr);
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<> WindowsVpnEngine::ensureXray() {
    QPointer<WindowsVpnEngine> self(this);
    const qint64 g = _generation;
    // `self` must be tested before `_generation`, which belongs to an engine that may be gone.
    const auto wanted = [this, self, g] { return self && _generation == g; };
    const auto abandoned = [] { return AppError::plain(QStringLiteral("connect attempt abandoned")); };
    const QString dir = co_await _dir();
    const QString core = co_await _xrayExe();
    if (!self)
        throw engineDestroyed();
    const QString driver = joinPath(dir, QStringLiteral("wintun.dll"));

    const bool installedReady = co_await isNewEnough();
    if (!self)
        throw engineDestroyed();
    // A good core without its driver is not enough; the search then goes on for both files.
    if (installedReady && QFile::exists(driver))
        co_return;

    QStringList candidates;
    if (_platform.applicationDirectory)
        candidates << joinPath(_platform.applicationDirectory(), QStringLiteral("xray.exe"));
    if (const auto localAppData =
            _platform.environment ? _platform.environment(QStringLiteral("LOCALAPPDATA")) : std::nullopt)
        candidates << joinPath(
            joinPath(joinPath(*localAppData, QStringLiteral("VpnLindraWindows")), QStringLiteral("bin")),
            QStringLiteral("xray.exe"));
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (!info.exists() || info.size() <= kMinimumCoreSize)
            continue;
        copyOver(candidate, core);
        const QString candidateDriver = joinPath(info.absolutePath(), QStringLiteral("wintun.dll"));
        if (QFile::exists(candidateDriver))
            copyOver(candidateDriver, driver);
        // The size test says nothing about the version, so the copy is judged in its final place.
        // If it is too old, the next candidate or the download overwrites it.
        const bool ready = co_await isNewEnough();
        if (!self)
            throw engineDestroyed();
        if (ready && QFile::exists(driver))
            co_return;
    }

    _emit(QStringLiteral("CONNECTING"));
    const Settings& settings = _platform.settings;
    // The mirror prefix goes in front of the whole release address. Both downloads are held to the
    // same digest.
    const QStringList urls{settings.XrayReleaseUrl, settings.DownloadMirrorPrefix + settings.XrayReleaseUrl};
    const auto limit = _platform.timings.coreDownloadLimit;
    std::optional<QByteArray> archive;
    QString reason;
    for (const QString& url : urls) {
        Download attempt = co_await downloadArchive(QUrl(url), settings.XrayArchiveSha256, limit, wanted,
                                                    _platform.timings.abandonCheckPeriod);
        // A destroyed engine also makes `wanted()` false, so this test comes first to raise the
        // right error, and before the next pass reads `settings`, which refers into the engine.
        if (!self)
            throw engineDestroyed();
        if (!wanted())
            throw abandoned();
        if (attempt.body) {
            archive = std::move(attempt.body);
            break;
        }
        // Only the last failure is kept, so the final message gives the mirror's reason when both
        // addresses fail.
        reason = attempt.reason;
    }
    if (!archive)
        throw AppError::plain(
            QStringLiteral("Не удалось скачать xray v26.7.28 (%1). Положите xray.exe и wintun.dll в %2")
                .arg(reason, dir));

    // Unpacked from the verified archive in memory: nothing of it is written anywhere first.
    const QString coreName = QStringLiteral("xray.exe");
    const QString driverName = QStringLiteral("wintun.dll");
    QMap<QString, QByteArray> files;
    QString problem;
    if (!zip_entries::extract(*archive, {coreName, driverName}, &files, &problem))
        throw AppError::plain(QStringLiteral("Не удалось распаковать xray.exe (%1)").arg(problem));
    const auto install = [&files, &problem](const QString& name, const QString& target) {
        // A file absent from the archive is passed over here; the existence tests at the end
        // decide whether that matters.
        if (!files.contains(name))
            return;
        if (!_removeLink(target) || !writeWholeFile(target, files.value(name), &problem))
            throw AppError::plain(QStringLiteral("cannot write %1: %2").arg(target, problem));
    };
    install(coreName, core);
    install(driverName, driver);
    // The core runs like any program of the folder (this keeps the executable bit where there is one).
    if (files.contains(coreName))
        QFile::setPermissions(core, QFile::permissions(core) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    // Existence is enough at this point, so a driver already in the folder counts even when the
    // archive held none.
    if (QFile::exists(core) && QFile::exists(driver))
        co_return;
    if (QFile::exists(core))
        throw AppError::plain(QStringLiteral("Не найден wintun.dll — нужен для полного TUN на Windows"));
    throw AppError::plain(QStringLiteral("Не удалось распаковать xray.exe"));
}
