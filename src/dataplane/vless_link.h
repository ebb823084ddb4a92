#pragma once

#include <QString>

#include <optional>

// What an engine takes from a VLESS link. The link is read tolerantly, not as a strict URI: its
// remark and query may hold blanks, emoji, "|" or anything else, because only the user id, the
// host and "fp" are used and everything else is ignored.
struct VlessLink {
    QString userInfo;
    // The authority's text after its "@" and before the port's ":", as written; "" when none.
    QString host;
    std::optional<QString> fingerprint;
};

// The parts of a VLESS link (see the definition for how the link is read).
VlessLink readVlessLink(QString link);
