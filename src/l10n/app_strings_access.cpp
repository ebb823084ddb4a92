// What screen readers say besides the visible texts: the names of the language selector and of the
// main screen's menu button, and the note on a control that is busy. Read by the screens' accessibility only,
// so they are not among the screens' fixedTexts().

#include "l10n/app_strings.h"

using namespace Qt::Literals::StringLiterals;

QString AppStrings::languageLabel() const {
    return _t({
        {u"ru", u"Язык"_s},
        {u"en", u"Language"_s},
        {u"hi", u"भाषा"_s},
    });
}

QString AppStrings::menu() const {
    return _t({
        {u"ru", u"Меню"_s},
        {u"en", u"Menu"_s},
        {u"hi", u"मेनू"_s},
    });
}

QString AppStrings::busyNote() const {
    return _t({
        {u"ru", u"Выполняется..."_s},
        {u"en", u"In progress..."_s},
        {u"hi", u"प्रगति में है..."_s},
    });
}
