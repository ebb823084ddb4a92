#include "dataplane/linux/helper_rules.h"

#include <array>
#include <charconv>

namespace helper_rules {
namespace {

constexpr std::string_view kCommentPrefix = "comment \"vpn-lindra server=";

} // namespace

std::optional<std::string> serverAddress(std::string_view text) {
    std::array<int, 4> octets{};
    std::size_t position = 0;
    for (std::size_t i = 0; i < octets.size(); ++i) {
        if (i > 0) {
            if (position >= text.size() || text[position] != '.')
                return std::nullopt;
            ++position;
        }
        const std::size_t start = position;
        while (position < text.size() && position - start < 4 && text[position] >= '0' &&
               text[position] <= '9')
            ++position;
        const std::size_t length = position - start;
        if (length == 0 || length > 3 || (length > 1 && text[start] == '0'))
            return std::nullopt;
        std::from_chars(text.data() + start, text.data() + position, octets[i]);
        if (octets[i] > 255)
            return std::nullopt;
    }
    if (position != text.size())
        return std::nullopt;
    const int first = octets[0];
    const bool unspecified = first == 0;
    const bool loopback = first == 127;
    const bool linkLocal = first == 169 && octets[1] == 254;
    const bool multicastOrReserved = first >= 224;
    if (unspecified || loopback || linkLocal || multicastOrReserved)
        return std::nullopt;
    return std::string(text);
}

std::variant<Request, std::string> parseArguments(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return std::string("usage: apply <server-ipv4> | remove | status");
    const std::string& verb = arguments.front();
    if (verb == "apply") {
        if (arguments.size() != 2)
            return std::string("apply takes exactly one argument, the server's IPv4 address");
        const std::optional<std::string> server = serverAddress(arguments[1]);
        if (!server)
            return std::string("not a server address: a public IPv4 address in dotted form is expected");
        return Request{Verb::Apply, *server};
    }
    if (verb == "remove" || verb == "status") {
        if (arguments.size() != 1)
            return verb + " takes no arguments";
        return Request{verb == "remove" ? Verb::Remove : Verb::Status, {}};
    }
    return std::string("unknown verb: apply, remove and status are accepted");
}

std::string applyScript(const std::string& server) {
    const std::string table(kTable);
    const std::string transparent = std::to_string(kTransparentPort);
    const std::string dns = std::to_string(kDnsPort);
    return "table " + table + "\n" + "delete table " + table + "\n" + "table " + table +
           " {\n"
           "\t" +
           std::string(kCommentPrefix) + server +
           "\"\n"
           "\tchain nat_output {\n"
           "\t\ttype nat hook output priority -100; policy accept;\n"
           "\t\toifname \"lo\" return\n"
           "\t\tip daddr " +
           server +
           " return\n"
           "\t\tmeta nfproto ipv4 udp dport 53 counter redirect to :" +
           dns +
           "\n"
           "\t\tmeta nfproto ipv4 meta l4proto tcp counter redirect to :" +
           transparent +
           "\n"
           "\t}\n"
           "\tchain filter_output {\n"
           "\t\ttype filter hook output priority 0; policy accept;\n"
           "\t\toifname \"lo\" accept\n"
           "\t\tip daddr 127.0.0.0/8 accept\n"
           "\t\tmeta nfproto ipv6 counter drop\n"
           "\t\tip daddr " +
           server +
           " accept\n"
           "\t\tct direction reply accept\n"
           "\t\tudp sport 68 udp dport 67 accept\n"
           "\t\tcounter drop\n"
           "\t}\n"
           "}\n";
}

std::string removeScript() {
    const std::string table(kTable);
    return "table " + table + "\n" + "delete table " + table + "\n";
}

std::optional<std::string> serverOfListing(std::string_view listing) {
    if (listing.rfind("table " + std::string(kTable) + " {", 0) != 0)
        return std::nullopt;
    const std::size_t comment = listing.find(kCommentPrefix);
    if (comment == std::string_view::npos)
        return std::nullopt;
    const std::size_t start = comment + kCommentPrefix.size();
    const std::size_t end = listing.find('"', start);
    if (end == std::string_view::npos)
        return std::nullopt;
    return serverAddress(listing.substr(start, end - start));
}

} // namespace helper_rules
