#include "app/instance_server.h"

#include <windows.h>

#include <sddl.h>

#include <vector>

namespace host {

namespace {

// The text form of the user SID of the process `process`; empty when it cannot be read.
std::string processUser(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::string user;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        LPSTR text = nullptr;
        if (ConvertSidToStringSidA(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
            user = text;
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return user;
}

} // namespace

std::string currentUser() {
    return processUser(GetCurrentProcess());
}

InstanceServer instanceServer(std::intptr_t handle, const std::string&) {
    InstanceServer server;
    // A pipe's name has no folder; any user of the session could create it first, which is what the
    // server's user shows.
    server.privatePlace = true;
    ULONG processId = 0;
    if (!GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(handle), &processId))
        return server;
    server.processId = processId;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return server;
    server.user = processUser(process);
    CloseHandle(process);
    return server;
}

} // namespace host
