#pragma once

#include <cstdint>
#include <string>

namespace host {

// What a later start learns about the process that serves the single-instance socket it has
// reached, before it writes anything to it.
struct InstanceServer {
    // The serving process's id; 0 when it could not be learned.
    unsigned long processId = 0;
    // The user the process runs as: a user id's decimal digits (Linux) or a SID's text form
    // (Windows); empty when it could not be learned.
    std::string user;
    // Whether the socket's name lies where only this process's user can create one: a folder of the
    // user's own that no one else may write to (Linux). A named pipe has no folder (Windows): there
    // the server's user alone tells.
    bool privatePlace = false;
};

// The user this process runs as, in the form of InstanceServer::user; empty when it is unknown.
std::string currentUser();

// The facts of the server at the other end of `handle`, reached at `serverName`: a local socket's
// descriptor and its file's path (Linux), a named pipe's handle (Windows).
InstanceServer instanceServer(std::intptr_t handle, const std::string& serverName);

// The process to which a later start may write its raise request and hand the foreground right: the
// server's, when its id and user are known, the user is `ownUser` (known too) and the name lies in a
// private place; 0 for any other server, which gets nothing.
unsigned long trustedInstanceServer(const InstanceServer& server, const std::string& ownUser);

} // namespace host
