#include "support/fake_xray/fake_xray_control.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace testing {

QString fakeXrayProgram() {
    return QStringLiteral(VL_FAKE_XRAY_PROGRAM);
}

bool writeFakeXrayControl(const QString& directory, const FakeXrayControl& control) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (control.version)
        json["version"] = control.version->toStdString();
    if (control.versionExitCode)
        json["versionExitCode"] = *control.versionExitCode;
    if (control.exitCode)
        json["exitCode"] = *control.exitCode;
    if (!control.errorLog.isEmpty()) {
        json["errorLog"] = nlohmann::ordered_json::array();
        for (const QString& line : control.errorLog)
            json["errorLog"].push_back(line.toStdString());
    }
    if (control.portDelay)
        json["portDelayMs"] = control.portDelay->count();

    // A failed write also makes commit() return false and leaves an earlier control file
    // untouched, so the result of write() needs no check of its own.
    QSaveFile file(QDir(directory).filePath(QLatin1String(kFakeXrayControlFileName)));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const std::string text = json.dump(2);
    file.write(text.data(), static_cast<qint64>(text.size()));
    return file.commit();
}

QString installFakeXray(const QString& directory, const QString& fileName) {
    const QString target = QDir(directory).filePath(fileName);
    // QFile::copy does not overwrite, so an existing target has to go first.
    if (QFile::exists(target) && !QFile::remove(target))
        return {};
    return QFile::copy(fakeXrayProgram(), target) ? target : QString();
}

} // namespace testing
