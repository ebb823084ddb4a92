// The proxy backup file an earlier run left in the working directory.

#include "common/files.h"
#include "dataplane/windows/windows_vpn_engine.h"
#include "fuzz_support.h"

#include <QTemporaryDir>

// Writes the input to the path the engine names for its proxy backup, reads it back through the
// engine and traps if the result has a server that is present but empty. A missing path or failed
// write traps too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ensureApplication();
    static const QTemporaryDir appSupport;
    EnginePlatform platform;
    platform.appSupportDirectory = [] { return appSupport.path(); };
    platform.tempDirectory = [] { return appSupport.path(); };
    const std::optional<QString> path = WindowsVpnEngine::_backupFile(platform);
    if (!path || !writeWholeFile(*path, fuzz::bytes(data, size)))
        __builtin_trap();
    const ProxyBackup backup = WindowsVpnEngine::_readProxyBackup(platform);
    if (backup.server && backup.server->isEmpty())
        __builtin_trap();
    return 0;
}
