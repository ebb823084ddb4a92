#include "app/instance_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

// Whether the folder that holds `path` belongs to this user and no one else may write to it, so that
// no one else can have put a socket there.
bool inPrivateFolder(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return false;
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::string currentUser() {
    return std::to_string(geteuid());
}

InstanceServer instanceServer(std::intptr_t handle, const std::string& serverName) {
    InstanceServer server;
    server.privatePlace = inPrivateFolder(serverName);
    // The credentials the server had when it began to listen.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(static_cast<int>(handle), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        size != sizeof peer)
        return server;
    server.processId = static_cast<unsigned long>(peer.pid);
    server.user = std::to_string(peer.uid);
    return server;
}

} // namespace host
