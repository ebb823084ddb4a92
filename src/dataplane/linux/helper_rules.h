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

enum class Verb { Apply, Remove, Status };

// A request the helper accepts: a verb and, for "apply", the VPN server's address.
struct Request {
    Verb verb = Verb::Status;
    std::string server;
};

// The helper's arguments (without the program name) as a request, or the reason they are refused.
// Accepted exactly: "apply <server>", "remove", "status".
std::variant<Request, std::string> parseArguments(const std::vector<std::string>& arguments);

// `text` when it is a unicast IPv4 address in canonical dotted form (four decimal numbers
// 0-255 without leading zeros), and not an unspecified, loopback, link-local, multicast or
// broadcast address; none otherwise.
std::optional<std::string> serverAddress(std::string_view text);

// The nftables script that replaces our table in one transaction: while it exists, all IPv4 TCP
// leaves through the core's transparent inbound and DNS through its DNS inbound, except traffic to
// loopback and to the server itself; other IPv4 and all IPv6 traffic is dropped, except replies to
// connections made to this machine and DHCP.
std::string applyScript(const std::string& server);
// The nftables script that removes our table when it exists, and does nothing otherwise.
std::string removeScript();
// The server an "nft list table" output of our table names, from the table's comment; none when
// the output is not our table.
std::optional<std::string> serverOfListing(std::string_view listing);

} // namespace helper_rules
