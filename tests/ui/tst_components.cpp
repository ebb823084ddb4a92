// The branded components as a person meets them, offscreen: the card's spacing, the logo and its
// fallback, the language drop-down, the action tiles and buttons, the text field and the bottom
// sheet.

#include "l10n/locale_controller.h"
#include "support/memory_key_value_store.h"
#include "support/test_support.h"
#include "ui_harness.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Drives QML components in real windows and judges them by what they show and do. A test builds a
// small page from QML text, stops if the page reports a problem, looks items up by object name,
// then sends mouse, key or accessibility events and compares geometry, pixels or properties. Where
// a change may take time the checks poll instead of reading once. The language test also goes
// through the shared locale controller, which writes to an in-memory store set up before the first
// test and detached after the last. The two plugin imports link the QML modules into the program,
// so that the pages can import them.
Q_IMPORT_QML_PLUGIN(VpnLindraPlugin)
Q_IMPORT_QML_PLUGIN(VpnLindra_L10nPlugin)

using namespace Qt::Literals::StringLiterals;
using ui_testing::QmlWindow;

// The slots run in the order they are declared, and a slot with a _data twin runs once for each
// row of it. Apart from the two members below, a test builds what it needs in its own window, so a
// page does not carry over to the next test.
class TestComponents : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void glassCardInsets_data();
    void glassCardInsets();
    void logo_data();
    void logo();
    void languageChipRelabelsAndChooses();
    void actionsReactToPressAndKeys_data();
    void actionsReactToPressAndKeys();
    void busyButtonIgnoresPresses();
    void textFieldTypesSelectsAndAccepts();
    void ghostActionCutsLongLabel();
    void tallSheetScrollsUnderFixedTitle();
    void sheetCloses_data();
    void sheetCloses();

private:
    // The controller is handed the address of this store, so the store must live until
    // cleanupTestCase has taken it back. Its write counter lets the language test tell a repeated
    // save from no save.
    MemoryKeyValueStore _store;
    // The logo under a name that does not say its format.
    QTemporaryDir _pictures;
};

void TestComponents::initTestCase() {
    // As with a screen reader running: the items answer its questions and its press action.
    QAccessible::setActive(true);
    // The language test reads back from this store what the controller saved, so this must happen
    // before any test chooses a language.
    localeController().setServices(&_store, nullptr);
    // The copy keeps the bytes of the built-in logo but gives them a suffix that names no picture
    // format. It is made here because logo_data puts its path into a row, and QtTest runs
    // initTestCase before any data function.
    QVERIFY(QFile::copy(u":/qt/qml/VpnLindra/assets/logo.png"_s, _pictures.filePath(u"logo.picture"_s)));
}

void TestComponents::cleanupTestCase() {
    // The controller is reached through a free function and does not belong to this fixture.
    // Taking the store back here keeps it from holding a pointer to a member that is about to be
    // destroyed.
    localeController().setServices(nullptr, nullptr);
}

void TestComponents::glassCardInsets_data() {
    QTest::addColumn<QString>("insets");
    QTest::addColumn<int>("expected");
    // This row adds no line to the QML, so the card's own spacing applies: 100 + 2 * 20 = 140 wide
    // and 50 + 2 * 20 = 90 high. The other row sets 8 and expects 116 by 66.
    QTest::newRow("default") << QString() << 20;
    QTest::newRow("given") << u"insets: 8"_s << 8;
}

void TestComponents::glassCardInsets() {
    QFETCH(QString, insets);
    QFETCH(int, expected);
    // The QML text is cut in two so that the row's property line lands inside the card, ahead of
    // its child.
    const QmlWindow view(QByteArray(R"(
        import QtQuick
        import VpnLindra
        Item {
            GlassCard {
                objectName: "card"
                x: 10; y: 10
                )") + insets.toUtf8() +
                         R"(
                Rectangle { objectName: "inner"; width: 100; height: 50 }
            }
        })");
    // Checked before any lookup, so that a page that failed to load reports its own message and
    // not a missing item.
    QVERIFY2(view.problem().isEmpty(), qPrintable(view.problem()));
    QQuickItem* card = view.find(u"card"_s);
    QQuickItem* inner = view.find(u"inner"_s);
    QVERIFY(card && inner);
    // The card takes its size from its content plus the spacing on both sides. The implicit size
    // is compared because the page gives the card no width or height.
    QCOMPARE(card->implicitWidth(), 100.0 + 2 * expected);
    QCOMPARE(card->implicitHeight(), 50.0 + 2 * expected);
    // Sizes alone would also fit a child pushed to one side; the child's origin in card
    // coordinates shows that the spacing lies on the left and at the top as well.
    QCOMPARE(inner->mapToItem(card, QPointF(0, 0)), QPointF(expected, expected));
}

void TestComponents::logo_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("pictureShown");
    QTest::newRow("own logo") << QString() << true;
    QTest::newRow("asset missing") << u"source: \"assets/missing.png\""_s << false;
    // The file is a valid picture under a name that does not tell its format, so it must appear
    // and not fall back. It is passed as a file URL, since a bare path would be resolved against
    // the page.
    QTest::newRow("picture named without its format")
        << u"source: \"%1\""_s.arg(QUrl::fromLocalFile(_pictures.filePath(u"logo.picture"_s)).toString())
        << true;
}

void TestComponents::logo() {
    QFETCH(QString, source);
    QFETCH(bool, pictureShown);
    const QmlWindow view(QByteArray(R"(
        import QtQuick
        import VpnLindra
        Item {
            AppLogo { objectName: "logo"; x: 40; y: 40; size: 118; )") +
                         source.toUtf8() + R"( }
        })");
    QVERIFY2(view.problem().isEmpty(), qPrintable(view.problem()));
    QQuickItem* logo = view.find(u"logo"_s);
    QVERIFY(logo);
    QCOMPARE(logo->width(), 118.0);
    QCOMPARE(logo->height(), 118.0);
    // The picture and the fallback exclude each other: a row finds either the image, or the
    // fallback together with its shield.
    QCOMPARE(view.find(u"appLogoImage"_s) != nullptr, pictureShown);
    QCOMPARE(view.find(u"appLogoFallback"_s) != nullptr, !pictureShown);
    QCOMPARE(view.find(u"appLogoShield"_s) != nullptr, !pictureShown);

    // The middle of the circle shows the picture's shield or the fallback's surface green, and the
    // corner of the square outside the circle shows neither.
    const QImage frame = view.grab();
    // The logo is 118 wide, so its centre is at 59, 59 and its circle has a radius of 59. The
    // point 3, 3 is about 79 away from the centre and thus outside the circle, though still inside
    // the square.
    const QPoint centre = logo->mapToScene(QPointF(59, 59)).toPoint();
    const QPoint corner = logo->mapToScene(QPointF(3, 3)).toPoint();
    // The point 59, 10 is 49 above the centre: inside the circle but well away from the middle,
    // where the shield is. The exact colour is asked of the fallback alone, because a picture's
    // pixels depend on its drawing.
    if (!pictureShown)
        QCOMPARE(frame.pixelColor(logo->mapToScene(QPointF(59, 10)).toPoint()), QColor(0x16, 0x35, 0x2A));
    QVERIFY(frame.pixelColor(centre) != frame.pixelColor(corner));
    // The logo stands at 40, 40, so the offset of -30 reaches the page at 10, 10, clear of the
    // logo. Equal green there and in the corner means the logo paints no green of its own outside
    // its circle.
    QCOMPARE(frame.pixelColor(corner).green(),
             frame.pixelColor(logo->mapToScene(QPointF(-30, -30)).toPoint()).green());
}

void TestComponents::languageChipRelabelsAndChooses() {
    // Sets a known starting language and waits for the change to finish, so the first labels do
    // not depend on what was active before.
    testing::runToEnd(localeController().setLanguage(u"ru"_s));
    const QmlWindow view(R"(
        import QtQuick
        import VpnLindra
        Item {
            LanguageChip { objectName: "chip"; x: 200; y: 20 }
        })");
    QVERIFY2(view.problem().isEmpty(), qPrintable(view.problem()));
    QQuickItem* selector = view.find(u"languageSelector"_s);
    QVERIFY(selector);
    QCOMPARE(selector->property("displayText").toString(), u"Русский"_s);

    view.click(selector);
    QVERIFY(view.find(u"languageEntry_en"_s));
    // While Russian is active the three entries read as their own languages write them. After the
    // switch to English the same entries must read Russian and Hindi, so the labels have to be
    // made anew when the language changes.
    QCOMPARE(view.find(u"languageEntry_ru"_s)->property("text").toString(), u"Русский"_s);
    QCOMPARE(view.find(u"languageEntry_en"_s)->property("text").toString(), u"English"_s);
    QCOMPARE(view.find(u"languageEntry_hi"_s)->property("text").toString(), u"हिन्दी"_s);
    view.click(view.find(u"languageEntry_en"_s));
    // The choice may take effect after the click returns, so the language is polled. The store is
    // then read without waiting: by the time the new language is visible it must already be saved.
    QTRY_COMPARE(localeController().language(), u"en"_s);
    QCOMPARE(_store.values.value(u"app_lang"_s), u"en"_s);
    QTRY_COMPARE(selector->property("displayText").toString(), u"English"_s);

    view.click(selector);
    QCOMPARE(view.find(u"languageEntry_ru"_s)->property("text").toString(), u"Russian"_s);
    QCOMPARE(view.find(u"languageEntry_hi"_s)->property("text").toString(), u"Hindi"_s);
    // Choosing the language already shown stores it again.
    const int writes = _store.writes;
    view.click(view.find(u"languageEntry_en"_s));
    // Language and stored value are both "en" before and after this click, so the write counter is
    // what can reveal the second save.
    QTRY_COMPARE(_store.writes, writes + 1);

    // A second press on the selector closes the drop-down without choosing.
    view.click(selector);
    QVERIFY(view.find(u"languageEntry_ru"_s));
    view.click(selector);
    // The list may take a moment to go away. The counter is compared after that, so a save made
    // while closing would be noticed.
    QTRY_VERIFY(!view.find(u"languageEntry_ru"_s));
    QCOMPARE(_store.writes, writes + 1);

    // The keyboard alone: focus, open, move down to Hindi, choose it; the focus comes back to the
    // selector, with its ring.
    selector->forceActiveFocus(Qt::TabFocusReason);
    // Space opens the list from the keyboard. English is the active language here, so a single
    // Down is expected to reach Hindi, and a change in the order of the entries would break this
    // step.
    QTest::keyClick(view.window(), Qt::Key_Space);
    QmlWindow::settle();
    QVERIFY(view.find(u"languageEntry_hi"_s));
    QTest::keyClick(view.window(), Qt::Key_Down);
    QTest::keyClick(view.window(), Qt::Key_Return);
    QTRY_COMPARE(localeController().language(), u"hi"_s);
    QCOMPARE(_store.values.value(u"app_lang"_s), u"hi"_s);
    // Focus is checked after the list has gone, because it belongs to the list while that is open.
    // The ring must show since the last input came from the keyboard.
    QTRY_VERIFY(!view.find(u"languageEntry_hi"_s));
    QVERIFY(selector->hasActiveFocus());
    QVERIFY(selector->property("visualFocus").toBool());
}

void TestComponents::actionsReactToPressAndKeys_data() {
    QTest::addColumn<QByteArray>("action");
    // The rows leave the brace of their component open; the test appends the shared properties and
    // closes it. PrimaryButton reports a press through clicked and the two others through tapped,
    // so each row connects its own handler to the same counter.
    QTest::newRow("GhostAction") << QByteArray(R"(GhostAction { label: "Share"; onTapped: parent.taps += 1)");
    QTest::newRow("HomeAction") << QByteArray(R"(HomeAction { label: "Share"; onTapped: parent.taps += 1)");
    QTest::newRow("PrimaryButton") << QByteArray(
        R"(PrimaryButton { text: "Share"; onClicked: parent.taps += 1)");
}

void TestComponents::actionsReactToPressAndKeys() {
    QFETCH(QByteArray, action);
    // The text after the row's fragment supplies the name, the size of 180 by 80 and the closing
    // braces. The counter lives on the page, which is the component's parent, so all rows raise it
    // in the same way.
    const QmlWindow view("import QtQuick\nimport VpnLindra\nItem {\nproperty int taps: 0\n" + action + R"(
                objectName: "action"; x: 20; y: 20; width: 180; height: 80; iconName: "share"
            }
        })");
    QVERIFY2(view.problem().isEmpty(), qPrintable(view.problem()));
    QQuickItem* item = view.find(u"action"_s);
    QVERIFY(item);
    const auto taps = [&] { return view.root()->property("taps").toInt(); };
    // The label must be the one visible text, so an icon drawn as readable characters would fail
    // here.
    QCOMPARE(ui_testing::visibleTexts(item), QStringList{u"Share"_s});

    // A press shows the pressed look and acts on release; the focus it gives shows no ring.
    const QPoint centre = item->mapToScene(QPointF(90, 40)).toPoint();
    // Press and release are sent apart so that the state between them can be seen: down is true
    // while the count is still 0. A single click call would hide a component that acts too early.
    QTest::mousePress(view.window(), Qt::LeftButton, Qt::NoModifier, centre);
    QVERIFY(item->property("down").toBool());
    QCOMPARE(taps(), 0);
    QTest::mouseRelease(view.window(), Qt::LeftButton, Qt::NoModifier, centre);
    QCOMPARE(taps(), 1);
    QVERIFY(!item->property("down").toBool());
    QVERIFY(item->hasActiveFocus());
    QVERIFY(!item->property("visualFocus").toBool());

    // Focus from the keyboard shows the ring; Return and Enter act, Space acts on its release.
    view.root()->forceActiveFocus();
    // The mouse press above already gave the item focus. Moving focus to the page first makes the
    // item receive it anew, this time with the Tab reason that makes the ring show.
    item->forceActiveFocus(Qt::TabFocusReason);
    QVERIFY(item->property("visualFocus").toBool());
    QTest::keyClick(view.window(), Qt::Key_Return);
    QCOMPARE(taps(), 2);
    QTest::keyClick(view.window(), Qt::Key_Enter);
    QCOMPARE(taps(), 3);
    // Split like the mouse press: the count stays at 3 while Space is held and becomes 4 on
    // release.
    QTest::keyPress(view.window(), Qt::Key_Space);
    QVERIFY(item->property("down").toBool());
    QCOMPARE(taps(), 3);
    QTest::keyRelease(view.window(), Qt::Key_Space);
    QCOMPARE(taps(), 4);
    QVERIFY(!item->property("down").toBool());

    // A screen reader sees a button named by its text, and presses it.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
    // The action interface is asked for before it is used, because an item without actions returns
    // null there.
    QVERIFY(accessible && accessible->actionInterface());
    QCOMPARE(accessible->role(), QAccessible::Button);
    QCOMPARE(accessible->text(QAccessible::Name), u"Share"_s);
    // Brings the count from 4 to 5, so a screen reader's press runs the same handler as mouse and
    // keys.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(taps(), 5);
}

void TestComponents::busyButtonIgnoresPresses() {
    const QmlWindow view(R"(
        import QtQuick
        import VpnLindra
        Item {
            property int clicks: 0
            PrimaryButton {
                objectName: "button"; x: 20; y: 20; width: 200
                text: "Sign in"; busy: true
                onClicked: parent.clicks += 1
            }
        })");
    QVERIFY2(view.problem().isEmpty(), qPrintable(view.problem()));
    QQuickItem* button = view.find(u"button"_s);
    QVERIFY(button);
    const auto clicks = [&] { return view.root()->property("clicks").toInt(); };

    // Busy: the ring instead of the caption, and neither a press, the keyboard nor a screen reader
    // reaches it.
    QVERIFY(view.find(u"buttonProgress"_s));
    // The empty list shows that the caption is really out of sight while busy, not drawn beneath
    // the ring.
    QCOMPARE(ui_testing::visibleTexts(button), QStringList());
    // Four attempts follow: mouse, Return, Space and the accessibility action. The count is
    // compared once after them all, so a single press getting through by any route fails the test.
    view.click(button);
    button->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(view.window(), Qt::Key_Return);
    QTest::keyClick(view.window(), Qt::Key_Space);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    QVERIFY(accessible && accessible->actionInterface());
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(clicks(), 0);

    // No longer busy: the caption is back and a press acts.
    button->setProperty("busy", false);
    // No waiting here: the progress ring must be gone as soon as busy is cleared.
    QVERIFY(!view.find(u"buttonProgress"_s));
    QCOMPARE(ui_testing::visibleTexts(button), QStringList{u"Sign in"_s});
    // The same click that did nothing before must now count, which proves that the zero came from
    // busy and not from a click that missed the button.
    view.click(button);
    QCOMPARE(clicks(), 1);
}

void TestComponents::textFieldTypesSelectsAndAccepts() {
    const QmlWindow view(R"(
        import QtQuick
        import VpnLindra
        Column {
            property int edits: 0
            property int accepts: 0
            width: 300
            AppTextField {
                objectName: "field"; width: parent.width; label: "Email"
                inputMethodHints: Qt.ImhEmailCharactersOnly
                onTextEdited: parent.edits += 1
                onAccepted: parent.accepts += 1
            }
            AppTextField { objectName: "code"; width: parent.width; placeholderText: "ABCD1234" }
        })");
    QVERIFY2(view.problem().isEmpty(), qPrintable(view.problem()));
    QQuickItem* field = view.find(u"field"_s);
    QQuickItem* label = view.find(u"fieldLabel"_s);
    QQuickItem* code = view.find(u"code"_s);
    QVERIFY(field && label && code);
    // A field with a label is 60 high, to leave room for the label above the text; one without a
    // label is 48.
    QCOMPARE(field->height(), 60.0);
    QCOMPARE(code->height(), 48.0);
    QCOMPARE(field->property("inputMethodHints").toInt(), int(Qt::ImhEmailCharactersOnly));
    // At rest the label sits in the middle of the empty field; the placeholder of a field without
    // a label shows.
    QCOMPARE(label->y(), (field->height() - label->height()) / 2);
    QVERIFY(view.find(u"codePlaceholder"_s));

    // A press gives the focus and floats the label; typing edits, Enter accepts.
    view.click(field);
    QVERIFY(field->hasActiveFocus());
    // Polled because the label may still be on its way up; 8 is its resting distance from the top
    // of the field.
    QTRY_COMPARE(label->y(), 8.0);
    // Going through a QByteArray yields the five characters alone, while a bare string literal
    // would add its closing zero as a sixth key. Five keys give the five edits expected below.
    for (const char key : QByteArray("a@b.c"))
        QTest::keyClick(view.window(), key);
    QCOMPARE(field->property("text").toString(), u"a@b.c"_s);
    QCOMPARE(view.root()->property("edits").toInt(), 5);
    QTest::keyClick(view.window(), Qt::Key_Return);
    QCOMPARE(view.root()->property("accepts").toInt(), 1);

    // A drag across the text selects it.
    const QPoint start = field->mapToScene(QPointF(field->width() - 4, 36)).toPoint();
    QTest::mousePress(view.window(), Qt::LeftButton, Qt::NoModifier, start);
    // Two moves with pauses, not one jump, so that the field sees a pointer travelling with the
    // button held.
    QTest::mouseMove(view.window(), start - QPoint(120, 0), 20);
    QTest::mouseMove(view.window(), field->mapToScene(QPointF(2, 36)).toPoint(), 20);
    QTest::mouseRelease(view.window(), Qt::LeftButton, Qt::NoModifier,
                        field->mapToScene(QPointF(2, 36)).toPoint());
    QCOMPARE(field->property("selectedText").toString(), u"a@b.c"_s);

    // Tab moves on to the next field; typing there hides its placeholder.
    QTest::keyClick(view.window(), Qt::Key_Tab);
    // Tab must leave the field and not be typed into it. The next key goes to the window, so it
    // lands in the second field only if focus really moved.
    QVERIFY(code->hasActiveFocus());
    QTest::keyClick(view.window(), 'x');
    QCOMPARE(code->property("text").toString(), u"x"_s);
    QVERIFY(!view.find(u"codePlaceholder"_s));
}

void TestComponents::ghostActionCutsLongLabel() {
    const QmlWindow view(R"(
        import QtQuick
        import VpnLindra
        Item {
            GhostAction {
                objectName: "ghost"; x: 20; y: 20; width: 120
                iconName: "price_tag"; label: "A label far too long for the narrow tile"
            }
        })");
    QVERIFY2(view.problem().isEmpty(), qPrintable(view.problem()));
    QQuickItem* label = view.find(u"ghostLabel"_s);
    QVERIFY(label);
    // Truncated with a single line means the label is shortened, not wrapped onto a second line
    // that would make the tile grow.
    QVERIFY(label->property("truncated").toBool());
    QCOMPARE(label->property("lineCount").toInt(), 1);
    // The label's right edge, measured in the tile's coordinates, must stay within the tile's
    // width of 120.
    QVERIFY(label->mapToItem(view.find(u"ghost"_s), QPointF(label->width(), 0)).x() <= 120);
}

namespace {

// A page with a button that opens a sheet whose body is `rows` lines tall.
QByteArray sheetPage(int rows) {
    // Rows are 40 high, so 40 rows make a body of 1600 and 3 rows one of 120. Nothing is shown
    // until open() is called. Closings are counted on the page, not on the sheet, so the count can
    // still be read once the sheet is gone, and the handler first checks that the page still
    // exists.
    return QByteArray(R"(
        import QtQuick
        import VpnLindra
        Item {
            id: page
            property var sheet: null
            property int closedCount: 0
            Component {
                id: tallBody
                Column {
                    objectName: "tallBody"
                    Repeater {
                        model: )") +
           QByteArray::number(rows) + R"(
                        Rectangle { width: 100; height: 40; color: Theme.deepGreen }
                    }
                }
            }
            function open() {
                sheet = Sheets.showAppSheet(page, "Title", tallBody, {})
                sheet.closed.connect(() => { if (page) page.closedCount += 1 })
            }
        })";
}

} // namespace

void TestComponents::tallSheetScrollsUnderFixedTitle() {
    const QmlWindow view(sheetPage(40));
    QVERIFY2(view.problem().isEmpty(), qPrintable(view.problem()));
    QMetaObject::invokeMethod(view.root(), "open");
    // Gives the sheet time to finish opening; positions read while it is still moving would be
    // wrong.
    QmlWindow::settle(300);
    QQuickItem* title = view.find(u"sheetTitle"_s);
    QQuickItem* handle = view.find(u"sheetHandle"_s);
    QQuickItem* scroll = view.find(u"sheetScroll"_s);
    QVERIFY(title && handle && scroll);
    QCOMPARE(title->property("text").toString(), u"Title"_s);
    // The sheet has grown to the window's height and the body scrolls.
    QCOMPARE(qRound(scroll->mapToScene(QPointF(0, scroll->height())).y()), view.window()->height());
    QVERIFY(handle->mapToScene(QPointF(0, 0)).y() < 20);
    QVERIFY(scroll->property("interactive").toBool());
    const QPointF titleBefore = title->mapToScene(QPointF(0, 0));
    const QPointF handleBefore = handle->mapToScene(QPointF(0, 0));
    // A drag upwards on the body scrolls it.
    const QPoint start(200, 600);
    QTest::mousePress(view.window(), Qt::LeftButton, Qt::NoModifier, start);
    // Fifteen steps of 25 carry the pointer up by 375, from 600 to 225. Small steps with pauses
    // make it a drag, where one jump might not be taken as such.
    for (int step = 1; step <= 15; ++step)
        QTest::mouseMove(view.window(), start - QPoint(0, step * 25), 10);
    QTest::mouseRelease(view.window(), Qt::LeftButton, Qt::NoModifier, start - QPoint(0, 375));
    // Part of a drag may be spent before scrolling begins, so the limit of 100 lies well under the
    // 375 travelled.
    QTRY_VERIFY(scroll->property("contentY").toReal() > 100);
    // Title and handle must be exactly where they were before the drag, which shows that they
    // stand outside the scrolled area.
    QCOMPARE(title->mapToScene(QPointF(0, 0)), titleBefore);
    QCOMPARE(handle->mapToScene(QPointF(0, 0)), handleBefore);
}

void TestComponents::sheetCloses_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Escape") << u"escape"_s;
    QTest::newRow("press outside") << u"outside"_s;
    QTest::newRow("drag down") << u"drag"_s;
}

// All three ways to close share one ending: a single closed signal, then no sheet left in the
// window.
void TestComponents::sheetCloses() {
    QFETCH(QString, how);
    const QmlWindow view(sheetPage(3));
    QVERIFY2(view.problem().isEmpty(), qPrintable(view.problem()));
    QMetaObject::invokeMethod(view.root(), "open");
    QmlWindow::settle(300);
    QQuickItem* handle = view.find(u"sheetHandle"_s);
    QVERIFY(handle);
    // A short body: the sheet takes only the height it needs, at the bottom of the window.
    QVERIFY(handle->mapToScene(QPointF(0, 0)).y() > view.window()->height() / 2.0);

    if (how == u"escape") {
        QTest::keyClick(view.window(), Qt::Key_Escape);
    } else if (how == u"outside") {
        // The point is 40 from the top, and the check above showed that the sheet begins in the
        // lower half, so the press lands outside it.
        QTest::mouseClick(view.window(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 40));
    } else {
        // Starts 20 below the top of the handle item and moves down in twelve steps of 12, 144 in
        // all, which is more than the body's height of 120.
        const QPoint start = handle->mapToScene(QPointF(handle->width() / 2, 20)).toPoint();
        QTest::mousePress(view.window(), Qt::LeftButton, Qt::NoModifier, start);
        for (int step = 1; step <= 12; ++step)
            QTest::mouseMove(view.window(), start + QPoint(0, step * 12), 10);
        QTest::mouseRelease(view.window(), Qt::LeftButton, Qt::NoModifier, start + QPoint(0, 144));
    }
    // Comparing with exactly 1 also catches a sheet that announces its closing twice. The handle
    // is looked for afterwards, because the sheet may be removed later than the signal.
    QTRY_COMPARE(view.root()->property("closedCount").toInt(), 1);
    QTRY_VERIFY(!view.find(u"sheetHandle"_s));
}

// The windows need a GUI application object, which this main creates before it runs the slots.
QTEST_MAIN(TestComponents)
#include "tst_components.moc"
