// vpn-lindra-helper: the one privileged program of the Linux data plane. It applies, removes and
// shows one nftables table of our own, and runs nothing but nft. It is started as root, by pkexec
// (with the polkit policy of the package) or directly by a root caller, and trusts nothing of its
// caller: the arguments are a fixed set of verbs with strictly checked values, the environment is
// not passed on, and nft is started by its full path.
//
// Exit status: 0 done; 2 arguments refused; 3 not running as root; 4 nft failed (its message on
// the standard error). "status" prints "absent" or "present server=<address>"; "counters" prints
// "absent" or "received=<bytes> sent=<bytes>", the table's counts of the tunnel's traffic (reading
// them changes nothing, so its own polkit action lets an active local user ask without a password).

#include "dataplane/linux/helper_rules.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

namespace {

constexpr int kRefused = 2;
constexpr int kNotRoot = 3;
constexpr int kNftFailed = 4;

struct NftResult {
    int status = -1;
    std::string output;
};

bool writeAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += std::size_t(n);
    }
    return true;
}

// Runs nft with `arguments`, `input` on its standard input; its standard output is collected, its
// standard error goes to ours unless `quiet`.
NftResult runNft(const std::vector<std::string>& arguments, const std::string& input, bool quiet = false) {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        return {};
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(toChild[0], STDIN_FILENO);
        ::dup2(fromChild[1], STDOUT_FILENO);
        if (quiet) {
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (null >= 0)
                ::dup2(null, STDERR_FILENO);
        }
        std::vector<char*> argv;
        std::string program(helper_rules::kNftProgram);
        argv.push_back(program.data());
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
        char* environment[] = {path, nullptr};
        ::execve(program.c_str(), argv.data(), environment);
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    NftResult result;
    if (child < 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return result;
    }
    writeAll(toChild[1], input);
    ::close(toChild[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fromChild[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.output.append(buffer, std::size_t(n));
    }
    ::close(fromChild[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// "nft list table" of our table; a failure (no such table) gives an empty listing.
std::string ourTableListing() {
    const std::string table(helper_rules::kTable);
    const std::string family = table.substr(0, table.find(' '));
    const std::string name = table.substr(table.find(' ') + 1);
    const NftResult listed = runNft({"list", "table", family, name}, {}, true);
    return listed.status == 0 ? listed.output : std::string();
}

int run(const helper_rules::Request& request) {
    using helper_rules::Verb;
    switch (request.verb) {
    case Verb::Apply:
        return runNft({"-f", "-"}, helper_rules::applyScript(request.server)).status == 0 ? 0 : kNftFailed;
    case Verb::Remove:
        return runNft({"-f", "-"}, helper_rules::removeScript()).status == 0 ? 0 : kNftFailed;
    case Verb::Status: {
        const std::optional<std::string> server = helper_rules::serverOfListing(ourTableListing());
        std::cout << (server ? "present server=" + *server : std::string("absent")) << '\n';
        return 0;
    }
    case Verb::Counters: {
        const std::optional<helper_rules::Counters> counters =
            helper_rules::countersOfListing(ourTableListing());
        std::cout << (counters ? helper_rules::countersLine(*counters) : std::string("absent")) << '\n';
        return 0;
    }
    }
    return kRefused;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto parsed = helper_rules::parseArguments(arguments);
    if (const auto* refusal = std::get_if<std::string>(&parsed)) {
        std::cerr << "vpn-lindra-helper: " << *refusal << '\n';
        return kRefused;
    }
    if (::geteuid() != 0) {
        std::cerr << "vpn-lindra-helper: must run as root (through pkexec)\n";
        return kNotRoot;
    }
    return run(std::get<helper_rules::Request>(parsed));
}
