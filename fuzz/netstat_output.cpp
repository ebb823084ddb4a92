// "netstat -ano" output, read for the listeners of the two local proxy ports.

#include "dataplane/windows/windows_vpn_engine.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString output = fuzz::text(data, size);
    for (const quint16 port : {WindowsVpnEngine::kSocksPort, WindowsVpnEngine::kHttpPort}) {
        for (const qint64 pid : WindowsVpnEngine::portHolders(output, port)) {
            if (pid <= 0)
                __builtin_trap();
        }
    }
    return 0;
}
