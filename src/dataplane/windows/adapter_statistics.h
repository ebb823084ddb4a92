#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Windows' statistics of one network adapter, without Qt (so that CI can compile the Windows side
// with the cross compiler).
namespace adapter_statistics {

struct Octets {
    std::uint64_t in = 0;
    std::uint64_t out = 0;
};

// The octets the adapter named `alias` (its friendly name, as "Get-NetAdapter" shows it) has
// received and sent, from the interface table; none when no adapter has that name. Where there is no
// Windows, always none.
std::optional<Octets> ofAlias(const std::wstring& alias);

} // namespace adapter_statistics
