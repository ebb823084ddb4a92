/*
 * Answers the version and usage options with text for the caller to print, looking only at the
 * first argument after the program's name.
 */
#include "app/command_line.h"

#include <filesystem>

namespace host {

std::optional<std::string> answerCommandLine(const std::vector<std::string>& arguments) {
    // An empty list or the program name alone ends here, which keeps both index reads below in
    // range.
    if (arguments.size() < 2)
        return std::nullopt;
    const std::string& option = arguments[1];
    if (option == "--version")
        return std::string("VPN Lindra " VPNLINDRA_VERSION "\n");
    if (option == "--help") {
        // Drops the directories, so a start as /opt/bin/app prints "Usage: app".
        const std::string program = std::filesystem::path(arguments[0]).filename().string();
        return "Usage: " + program +
               " [--version | --help]\n"
               "VPN Lindra, a desktop VPN client. Started without options it opens its window; one\n"
               "instance runs per user session, and a second start brings the first one's window to the\n"
               "front.\n"
               "  --version  print the version and end\n"
               "  --help     print this help and end\n";
    }
    return std::nullopt;
}

} // namespace host
