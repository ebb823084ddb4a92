// The proxy core's answer to "version".

#include "dataplane/windows/windows_vpn_engine.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static_cast<void>(WindowsVpnEngine::versionIsNewEnough(fuzz::text(data, size)));
    return 0;
}
