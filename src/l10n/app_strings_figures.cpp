// The live figures of a connected session: their labels and the units of data amounts.

#include "l10n/app_strings.h"

using namespace Qt::Literals::StringLiterals;

// A bare label without colon or value; whoever shows it adds the separator and the duration.
QString AppStrings::timeConnected() const {
    return _t({
        {u"ru", u"Время в сети"_s},
        {u"en", u"Time connected"_s},
        {u"hi", u"कनेक्शन का समय"_s},
    });
}

// Names no unit, so it reads correctly beside an amount in bytes as well as in gigabytes.
QString AppStrings::bytesReceived() const {
    return _t({
        {u"ru", u"Получено"_s},
        {u"en", u"Received"_s},
        {u"hi", u"प्राप्त"_s},
    });
}

QString AppStrings::bytesSent() const {
    return _t({
        {u"ru", u"Отправлено"_s},
        {u"en", u"Sent"_s},
        {u"hi", u"भेजा गया"_s},
    });
}

// The unit words carry no leading space; the gap after the number has to come from the code that
// joins them.
QString AppStrings::unitBytes() const {
    return _t({
        {u"ru", u"Б"_s},
        {u"en", u"B"_s},
        {u"hi", u"बाइट"_s},
    });
}

// Only the word is fixed here, not whether a kilobyte counts 1000 or 1024 bytes.
QString AppStrings::unitKilobytes() const {
    return _t({
        {u"ru", u"КБ"_s},
        {u"en", u"KB"_s},
        {u"hi", u"केबी"_s},
    });
}

QString AppStrings::unitMegabytes() const {
    return _t({
        {u"ru", u"МБ"_s},
        {u"en", u"MB"_s},
        {u"hi", u"एमबी"_s},
    });
}

// The largest unit the catalogue has; a terabyte and more must still be expressed in gigabytes.
QString AppStrings::unitGigabytes() const {
    return _t({
        {u"ru", u"ГБ"_s},
        {u"en", u"GB"_s},
        {u"hi", u"जीबी"_s},
    });
}
