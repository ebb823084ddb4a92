#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What the privileged helper may do, and the rules it applies: one nftables table of our own
// ("inet vpnlindra"). Plain C++ without Qt, shared by the helper and the engine.
namespace helper_rules {

// The table's family and name.
inline constexpr std::string_view kTable = "inet vpnlindra";
// The core's transparent TCP inbound and its DNS inbound, on 127.0.0.1.
inline constexpr unsigned short kTransparentPort = 10810;
inline constexpr unsigned short kDnsPort = 10853;
// The one program the helper runs.
inline constexpr std::string_view kNftProgram = "/usr/sbin/nft";

// The table's named counters of the tunnel's traffic: what comes from the server and what goes to it.
inline constexpr std::string_view kReceivedCounter = "tunnel_received";
inline constexpr std::string_view kSentCounter = "tunnel_sent";

enum class Verb { Apply, Remove, Status, Counters };

// A request the helper accepts: a verb and, for "apply", the VPN server's address.
struct Request {
    Verb verb = Verb::Status;
    std::string server;
};

// The helper's arguments (without the program name) as a request, or the reason they are refused.
// Accepted exactly: "apply <server>", "remove", "status", "counters".
std::variant<Request, std::string> parseArguments(const std::vector<std::string>& arguments);

// `text` when it is a unicast IPv4 address in canonical dotted form (four decimal numbers
// 0-255 without leading zeros), and not an unspecified, loopback, link-local, multicast or
// broadcast address; none otherwise.
std::optional<std::string> serverAddress(std::string_view text);

// The nftables script that replaces our table in one transaction: while it exists, all IPv4 TCP
// leaves through the core's transparent inbound and DNS through its DNS inbound, except traffic to
// loopback and to the server itself; other IPv4 and all IPv6 traffic is dropped, except replies to
// connections made to this machine and DHCP. The traffic from and to the server, which carries the
// tunnel, is counted in both directions by the table's named counters.
std::string applyScript(const std::string& server);
// The nftables script that removes our table when it exists, and does nothing otherwise.
std::string removeScript();
// The server an "nft list table" output of our table names, from the table's comment; none when
// the output is not our table.
std::optional<std::string> serverOfListing(std::string_view listing);

// The bytes of the tunnel's traffic as the table counted them.
struct Counters {
    unsigned long long received = 0;
    unsigned long long sent = 0;
};
// The counters in an "nft list table" output of our table; none when it is not our table or lacks
// either counter.
std::optional<Counters> countersOfListing(std::string_view listing);
// The "counters" verb's line: "received=<bytes> sent=<bytes>".
std::string countersLine(const Counters& counters);
// The counters of such a line (surrounding white space aside); none for any other text ("absent").
std::optional<Counters> parseCountersLine(std::string_view line);

} // namespace helper_rules
