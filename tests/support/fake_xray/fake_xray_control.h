#pragma once

// Test-side handle on the stand-in proxy core (the program `fake_xray`): where it is, how to put it
// in place as the engine's `xray.exe`, and how to steer it.
//
// The stand-in reads `fake_xray_control.json` from the directory of its config file, else from
// the directory of its own executable. Without a control file it answers `version` with
// "Xray 26.7.28 ..." and, on `run -c config.json`, appends "[Info] stand-in core started" to the
// config's error log and listens on every socks/http inbound of 127.0.0.1 until it is killed.

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace testing {

inline constexpr auto kFakeXrayControlFileName = "fake_xray_control.json";

struct FakeXrayControl {
    // The version that `version` prints (default 26.7.28) and the exit code it ends with.
    std::optional<QString> version;
    std::optional<int> versionExitCode;
    // With an exit code, `run` appends `errorLog` to the error log and ends at once with that code,
    // without opening a port. Without one, `run` appends `errorLog` after its start line.
    std::optional<int> exitCode;
    QStringList errorLog;
    // `run` opens its ports only after this delay.
    std::optional<std::chrono::milliseconds> portDelay;
};

// Full path of the built stand-in program.
QString fakeXrayProgram();

// Writes `control` as the control file of `directory`, replacing an earlier one. False when the
// file cannot be written.
bool writeFakeXrayControl(const QString& directory, const FakeXrayControl& control);

// Copies the stand-in into `directory` as `fileName` (replacing what is there) and gives the
// copy's path, or an empty text when the copy fails.
QString installFakeXray(const QString& directory, const QString& fileName = QStringLiteral("xray.exe"));

} // namespace testing
