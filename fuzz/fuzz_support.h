#pragma once

// What the harnesses share: the input as Qt bytes and text, an application object for those that
// need Qt's event machinery, and a command runner that answers every command with one result.

#include "platform/command_runner.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

inline QString text(const uint8_t* data, size_t size) {
    return QString::fromUtf8(bytes(data, size));
}

inline void ensureApplication() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

class FixedRunner final : public CommandRunner {
public:
    ProcessResult result;

    QCoro::Task<ProcessResult> run(CommandSpec) override { co_return result; }
};

} // namespace fuzz
