#pragma once

// Helpers shared by the tests: driving a coroutine to its end from a test function.

#include "common/async.h"

#include <QEventLoop>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace testing {

// Runs the event loop until `task` ends (at most `limit`) and gives its result, or rethrows its
// failure. Only for test functions: the application itself never nests event loops.
template <typename T>
T runToEnd(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto state = std::make_shared<async::detail::RaceState<T>>();
    async::detail::driveRace(std::move(task), state);
    if (!state->finished) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(limit);
        auto watch = [](std::shared_ptr<async::detail::RaceState<T>> watched,
                        QPointer<QEventLoop> quitting) -> QCoro::Task<> {
            co_await watched->settled.wait();
            if (quitting)
                quitting->quit();
        };
        watch(state, QPointer<QEventLoop>(&loop));
        if (!state->finished)
            loop.exec();
    }
    if (!state->finished)
        throw std::runtime_error("task did not finish in time");
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// Captures what the process writes to its standard output while it lives (or until text()).
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    QString text();

private:
    void restore();
    int _saved = -1;
    std::FILE* _file = nullptr;
};

// The text of the failure that `task` ends with, or none when it succeeds.
template <typename T> std::optional<QString> failureOf(QCoro::Task<T> task) {
    try {
        runToEnd(std::move(task));
    } catch (const AppError& error) {
        return error.text();
    }
    return std::nullopt;
}

// The text of the failure that `call` throws, or none when it returns.
std::optional<QString> failureOf(const std::function<void()>& call);

// Makes a self-signed certificate and its key (PEM) for `host`, also valid for 127.0.0.1 when
// `withLoopbackAddress`; false when openssl fails.
bool makeCertificate(const QString& certificatePath, const QString& keyPath, const QString& host,
                     bool withLoopbackAddress = true);
// The SHA-256 of a PEM certificate's DER encoding, lower-case hex; empty when it cannot be read.
QString certificateSha256(const QString& certificatePath);

// Writes `values` as the development settings override into `directory` and names it in
// VPNLINDRA_SETTINGS_FILE. Call before anything reads appSettings(); false when the file could not
// be written.
bool useSettingsOverride(const QString& directory, const QJsonObject& values);

// The directory of this source tree (set by CTest for every test).
QString sourceRoot();

} // namespace testing
