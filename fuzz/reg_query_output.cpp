// The output of "reg query" for a value of the Internet settings key. Bytes up to the first NUL
// are the standard output, the rest the error output.

#include "dataplane/windows/windows_vpn_engine.h"
#include "fuzz_support.h"
#include "support/test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ensureApplication();
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype split = input.indexOf('\0');
    fuzz::FixedRunner runner;
    runner.result.stdOut = QString::fromUtf8(split < 0 ? input : input.left(split));
    runner.result.stdErr = split < 0 ? QString() : QString::fromUtf8(input.mid(split + 1));
    EnginePlatform platform;
    platform.runner = &runner;
    for (const QString& value : {QStringLiteral("ProxyServer"), QStringLiteral("ProxyEnable")}) {
        const std::optional<QString> found = testing::runToEnd(WindowsVpnEngine::_regQuery(platform, value));
        if (found && *found != found->trimmed())
            __builtin_trap();
    }
    return 0;
}
