// The session owner file an earlier run left in the working directory, read to prove that a
// process is our own proxy core.

#include "common/files.h"
#include "dataplane/windows/windows_vpn_engine.h"
#include "fuzz_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QTemporaryDir>

// Writes the input where the engine keeps its session owner file, then asks whether that file
// claims pid 0 and pid 4242. The answers are dropped, so apart from a failed write only a crash
// counts as a finding. The folder, runner and engine are static and serve every input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ensureApplication();
    static const QTemporaryDir appSupport;
    static fuzz::FixedRunner runner;
    // Built after the runner and the folder, because its platform refers to both.
    static WindowsVpnEngine engine([](const AppVpnStatus&) {},
                                   [] {
                                       EnginePlatform platform;
                                       platform.runner = &runner;
                                       platform.appSupportDirectory = [] { return appSupport.path(); };
                                       platform.tempDirectory = [] { return appSupport.path(); };
                                       return platform;
                                   }());
    const QString ownerFile = testing::runToEnd(engine._sessionOwnerFile());
    if (!writeWholeFile(ownerFile, fuzz::bytes(data, size)))
        __builtin_trap();
    for (const qint64 pid : {qint64(0), qint64(4242)})
        static_cast<void>(testing::runToEnd(engine._ownerFileClaimsPid(pid)));
    return 0;
}
