/*
 * Turns helper arguments into a checked request, builds the nftables scripts for it, and reads
 * nft's listing of the table back into a server address and byte counts. The address goes through
 * serverAddress on the way in and again when it is read from a listing. What applyScript writes is
 * what the listing readers search for: the table's opening line, the comment prefix and the
 * counter names. A change to one side therefore needs the same change on the other.
 */
#include "dataplane/linux/helper_rules.h"

#include <array>
#include <charconv>

namespace helper_rules {
namespace {

// Written by applyScript and searched for by serverOfListing. After a change here, a table applied
// with the earlier text is no longer recognised.
constexpr std::string_view kCommentPrefix = "comment \"vpn-lindra server=";

// The decimal number at the start of `text`, when there is one that fits.
std::optional<unsigned long long> leadingNumber(std::string_view text, std::size_t* length = nullptr) {
    // from_chars takes no leading blank or sign for an unsigned type and reports a number too
    // large for it as an error. "12 x" gives 12 with a length of 2.
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    if (length)
        *length = std::size_t(end - text.data());
    return value;
}

// The bytes of the named counter `name` in a table listing.
std::optional<unsigned long long> counterBytes(std::string_view listing, std::string_view name) {
    // The tab, brace and line feed tie the match to the counter's own block; rules that mention
    // the same counter write it as counter name "..." and do not match.
    const std::string opening = "\tcounter " + std::string(name) + " {\n";
    const std::size_t block = listing.find(opening);
    if (block == std::string_view::npos)
        return std::nullopt;
    // Without a closing brace the computed length is huge, and substr clamps it to the end of the
    // listing.
    const std::size_t close = listing.find('}', block);
    const std::string_view body = listing.substr(block + opening.size(), close - block - opening.size());
    constexpr std::string_view kBytes = " bytes ";
    // A body such as "packets 3 bytes 180" yields 180.
    const std::size_t bytes = body.find(kBytes);
    if (bytes == std::string_view::npos)
        return std::nullopt;
    return leadingNumber(body.substr(bytes + kBytes.size()));
}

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
        // Up to four digits are taken, one more than an octet may have, so "1234" is seen as too
        // long and refused without scanning a longer run.
        while (position < text.size() && position - start < 4 && text[position] >= '0' &&
               text[position] <= '9')
            ++position;
        const std::size_t length = position - start;
        // "0" passes and "01" does not. At most three digits remain, so the conversion to int
        // below cannot overflow.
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
    // From 224 upwards lie the multicast range, the reserved range and 255.255.255.255.
    const bool multicastOrReserved = first >= 224;
    if (unspecified || loopback || linkLocal || multicastOrReserved)
        return std::nullopt;
    // What is returned holds digits and dots alone, which is why applyScript can place it in a
    // script without quoting.
    return std::string(text);
}

std::variant<Request, std::string> parseArguments(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return std::string("usage: apply <server-ipv4> | remove | status | counters");
    const std::string& verb = arguments.front();
    if (verb == "apply") {
        if (arguments.size() != 2)
            return std::string("apply takes exactly one argument, the server's IPv4 address");
        const std::optional<std::string> server = serverAddress(arguments[1]);
        if (!server)
            return std::string("not a server address: a public IPv4 address in dotted form is expected");
        return Request{Verb::Apply, *server};
    }
    if (verb == "remove" || verb == "status" || verb == "counters") {
        if (arguments.size() != 1)
            return verb + " takes no arguments";
        // The verb is already known to be one of three, so the last branch can stand for
        // "counters".
        const Verb chosen = verb == "remove"   ? Verb::Remove
                            : verb == "status" ? Verb::Status
                                               : Verb::Counters;
        return Request{chosen, {}};
    }
    return std::string("unknown verb: apply, remove, status and counters are accepted");
}

// `server` goes into the script as it is, so it must be a result of serverAddress. In nat_output
// the order matters: loopback and server traffic return before the redirects, otherwise the core's
// own connection to the server would be redirected back into the core.
std::string applyScript(const std::string& server) {
    const std::string table(kTable);
    const std::string transparent = std::to_string(kTransparentPort);
    const std::string dns = std::to_string(kDnsPort);
    return "table " + table + "\n" + "delete table " + table + "\n" + "table " + table +
           " {\n"
           "\t" +
           std::string(kCommentPrefix) + server +
           "\"\n"
           "\tcounter " +
           std::string(kReceivedCounter) +
           " {\n"
           "\t}\n"
           "\tcounter " +
           std::string(kSentCounter) +
           " {\n"
           "\t}\n"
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
           "\tchain filter_input {\n"
           "\t\ttype filter hook input priority 0; policy accept;\n"
           "\t\tip saddr " +
           server + " counter name \"" + std::string(kReceivedCounter) +
           "\"\n"
           "\t}\n"
           "\tchain filter_output {\n"
           "\t\ttype filter hook output priority 0; policy accept;\n"
           "\t\toifname \"lo\" accept\n"
           "\t\tip daddr 127.0.0.0/8 accept\n"
           "\t\tmeta nfproto ipv6 counter drop\n"
           "\t\tip daddr " +
           server + " counter name \"" + std::string(kSentCounter) +
           "\" accept\n"
           "\t\tct direction reply accept\n"
           "\t\tudp sport 68 udp dport 67 accept\n"
           "\t\tcounter drop\n"
           "\t}\n"
           "}\n";
}

std::string removeScript() {
    const std::string table(kTable);
    // As in applyScript, the first line makes sure that there is a table to delete.
    return "table " + table + "\n" + "delete table " + table + "\n";
}

std::optional<std::string> serverOfListing(std::string_view listing) {
    // rfind with position 0 tests the start of the text alone, so a table named further down does
    // not count.
    if (listing.rfind("table " + std::string(kTable) + " {", 0) != 0)
        return std::nullopt;
    const std::size_t comment = listing.find(kCommentPrefix);
    if (comment == std::string_view::npos)
        return std::nullopt;
    const std::size_t start = comment + kCommentPrefix.size();
    const std::size_t end = listing.find('"', start);
    if (end == std::string_view::npos)
        return std::nullopt;
    // The address is checked again, so a comment with other text between the quotes gives none.
    return serverAddress(listing.substr(start, end - start));
}

std::optional<Counters> countersOfListing(std::string_view listing) {
    // The table is identified first, so counters of the same name in a foreign listing are not
    // reported.
    if (!serverOfListing(listing))
        return std::nullopt;
    const std::optional<unsigned long long> received = counterBytes(listing, kReceivedCounter);
    const std::optional<unsigned long long> sent = counterBytes(listing, kSentCounter);
    if (!received || !sent)
        return std::nullopt;
    return Counters{*received, *sent};
}

std::string countersLine(const Counters& counters) {
    return "received=" + std::to_string(counters.received) + " sent=" + std::to_string(counters.sent);
}

std::optional<Counters> parseCountersLine(std::string_view line) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    // Blanks at both ends go first, since the text may be a program's output that ends in a line
    // feed.
    while (!line.empty() && blank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && blank(line.back()))
        line.remove_suffix(1);
    constexpr std::string_view kReceived = "received=";
    constexpr std::string_view kSent = " sent=";
    if (line.substr(0, kReceived.size()) != kReceived)
        return std::nullopt;
    line.remove_prefix(kReceived.size());
    std::size_t length = 0;
    const std::optional<unsigned long long> received = leadingNumber(line, &length);
    if (!received)
        return std::nullopt;
    // Dropping the digits leaves the rest to begin with kSent, whose own leading space demands
    // exactly one blank between the two fields.
    line.remove_prefix(length);
    if (line.substr(0, kSent.size()) != kSent)
        return std::nullopt;
    line.remove_prefix(kSent.size());
    const std::optional<unsigned long long> sent = leadingNumber(line, &length);
    // The second number must reach the end of the line: "received=5 sent=7" is accepted,
    // "received=5 sent=7x" is not.
    if (!sent || length != line.size())
        return std::nullopt;
    return Counters{*received, *sent};
}

} // namespace helper_rules
