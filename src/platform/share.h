#pragma once

#include <QString>

// Hands a text to the user's means of sending it on (messengers, mail, the clipboard). No subject
// is given; the outcome is not examined and a failure is not reported.
class ShareFacility {
public:
    virtual ~ShareFacility() = default;
    virtual void share(const QString& text) = 0;
};
