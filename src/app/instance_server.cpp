#include "app/instance_server.h"

namespace host {

unsigned long trustedInstanceServer(const InstanceServer& server, const std::string& ownUser) {
    // Two unknown users are not the same user.
    if (server.processId == 0 || server.user.empty() || ownUser.empty() || !server.privatePlace)
        return 0;
    return server.user == ownUser ? server.processId : 0;
}

} // namespace host
