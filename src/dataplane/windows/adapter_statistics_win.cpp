/*
 * Turns the alias into the interface's LUID, then reads the table row of that LUID; a failure of
 * either call gives none rather than zero counters.
 */
#include "dataplane/windows/adapter_statistics.h"

#include <winsock2.h>

#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <netioapi.h>

namespace adapter_statistics {

std::optional<Octets> ofAlias(const std::wstring& alias) {
    NET_LUID luid{};
    if (ConvertInterfaceAliasToLuid(alias.c_str(), &luid) != NO_ERROR)
        return std::nullopt;
    MIB_IF_ROW2 row{};
    row.InterfaceLuid = luid;
    if (GetIfEntry2(&row) != NO_ERROR)
        return std::nullopt;
    return Octets{row.InOctets, row.OutOctets};
}

} // namespace adapter_statistics
