/*
 * Gives none for every alias, so no adapter ever has counters here.
 */
#include "dataplane/windows/adapter_statistics.h"

namespace adapter_statistics {

std::optional<Octets> ofAlias(const std::wstring&) {
    return std::nullopt;
}

} // namespace adapter_statistics
