// The live figures of a session: the time since "CONNECTED" and the tunnel's traffic, renewed once a
// period only while they are watched, kept across an unwatched while, gone after a disconnect; and
// how durations and amounts of data read.

#include "common/async.h"
#include "session/session_figures.h"

#include <QtTest>

#include <deque>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr auto kPeriod = 40ms;
const ByteUnitWords kEnglishWords{u"B"_s, u"KB"_s, u"MB"_s, u"GB"_s};
const QChar kNoBreakSpace(0x00A0);

} // namespace

class SessionFiguresTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void durations_data();
    void durations();
    void amounts_data();
    void amounts();
    void readsOnlyWhileWatchedAndConnected();
    void timeRunsFromTheReportAcrossAnUnwatchedWhile();
    void disconnectClearsTheFigures();
    void readOfAnEndedSessionIsDropped();
    void oneReadAtATime();

private:
    // The reader the figures are given: counts its reads and answers with `_traffic`, or, while
    // `_hold` is set, when release() is called.
    QCoro::Task<std::optional<TrafficCounters>> read();
    void release();
    std::unique_ptr<SessionFigures> makeFigures();

    int _reads = 0;
    std::optional<TrafficCounters> _traffic;
    bool _hold = false;
    std::deque<async::Wakeup> _held;
    std::chrono::steady_clock::time_point _now{std::chrono::hours(1000)};
};

void SessionFiguresTest::init() {
    _reads = 0;
    _traffic.reset();
    _hold = false;
    _held.clear();
}

QCoro::Task<std::optional<TrafficCounters>> SessionFiguresTest::read() {
    ++_reads;
    if (_hold) {
        const async::Wakeup released = _held.emplace_back();
        co_await released.wait();
    }
    co_return _traffic;
}

void SessionFiguresTest::release() {
    for (const async::Wakeup& wakeup : std::exchange(_held, {}))
        wakeup.fire();
}

std::unique_ptr<SessionFigures> SessionFiguresTest::makeFigures() {
    return std::make_unique<SessionFigures>([this] { return read(); }, SessionFiguresTimings{kPeriod},
                                            [this] { return _now; });
}

void SessionFiguresTest::durations_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << qint64(0) << u"00:00:00"_s;
    QTest::newRow("seconds") << qint64(7) << u"00:00:07"_s;
    QTest::newRow("a minute") << qint64(60) << u"00:01:00"_s;
    QTest::newRow("minutes and seconds") << qint64(5 * 60 + 7) << u"00:05:07"_s;
    QTest::newRow("just below an hour") << qint64(3599) << u"00:59:59"_s;
    QTest::newRow("an hour") << qint64(3600) << u"01:00:00"_s;
    QTest::newRow("a day and more") << qint64(25 * 3600 + 61) << u"25:01:01"_s;
    QTest::newRow("past 99 hours") << qint64(125 * 3600) << u"125:00:00"_s;
    QTest::newRow("a clock that went back") << qint64(-5) << u"00:00:00"_s;
}

void SessionFiguresTest::durations() {
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(durationText(std::chrono::seconds(seconds)), text);
}

void SessionFiguresTest::amounts_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("unit");
    const qint64 kb = 1024;
    const qint64 mb = kb * 1024;
    const qint64 gb = mb * 1024;
    QTest::newRow("nothing") << u"en"_s << qint64(0) << u"0"_s << u"B"_s;
    QTest::newRow("bytes") << u"en"_s << qint64(512) << u"512"_s << u"B"_s;
    QTest::newRow("last whole bytes") << u"en"_s << qint64(1023) << u"1023"_s << u"B"_s;
    QTest::newRow("one KB") << u"en"_s << kb << u"1.0"_s << u"KB"_s;
    QTest::newRow("KB and a half") << u"en"_s << qint64(1536) << u"1.5"_s << u"KB"_s;
    QTest::newRow("tenths round half up") << u"en"_s << qint64(1024 + 1024 * 25 / 100) << u"1.3"_s << u"KB"_s;
    QTest::newRow("below a MB") << u"en"_s << qint64(1000 * kb) << u"1000.0"_s << u"KB"_s;
    QTest::newRow("rounds up to a MB") << u"en"_s << mb - 1 << u"1.0"_s << u"MB"_s;
    QTest::newRow("MB") << u"en"_s << qint64(25.3 * double(mb)) << u"25.3"_s << u"MB"_s;
    QTest::newRow("GB") << u"en"_s << gb * 3 / 2 << u"1.5"_s << u"GB"_s;
    QTest::newRow("GB stays the largest unit") << u"en"_s << gb * 5000 << u"5000.0"_s << u"GB"_s;
    QTest::newRow("Russian decimal comma") << u"ru"_s << qint64(1536) << u"1,5"_s << u"KB"_s;
    QTest::newRow("Russian, no grouping") << u"ru"_s << gb * 2048 << u"2048,0"_s << u"GB"_s;
    QTest::newRow("Hindi") << u"hi"_s << qint64(1536) << u"1.5"_s << u"KB"_s;
}

void SessionFiguresTest::amounts() {
    QFETCH(QString, locale);
    QFETCH(qint64, bytes);
    QFETCH(QString, number);
    QFETCH(QString, unit);
    QCOMPARE(byteAmountText(bytes, QLocale(locale), kEnglishWords), number + kNoBreakSpace + unit);
}

void SessionFiguresTest::readsOnlyWhileWatchedAndConnected() {
    _traffic = TrafficCounters{2048, 512};
    auto figures = makeFigures();

    // Watched but not connected: nothing to read.
    figures->setWatched(true);
    QTest::qWait(int(kPeriod.count()) * 4);
    QCOMPARE(_reads, 0);
    QVERIFY(!figures->traffic());

    // Connected while watched: a read at once, then one a period.
    figures->setConnected(true);
    QCOMPARE(_reads, 1);
    QCOMPARE(figures->traffic(), _traffic);
    QTRY_VERIFY(_reads >= 4);

    // Not watched (the window hidden): not one read more, however long.
    figures->setWatched(false);
    const int readsWhenHidden = _reads;
    QTest::qWait(int(kPeriod.count()) * 6);
    QCOMPARE(_reads, readsWhenHidden);

    // Watched again: a read at once, and the period again.
    _traffic = TrafficCounters{4096, 1024};
    figures->setWatched(true);
    QCOMPARE(_reads, readsWhenHidden + 1);
    QCOMPARE(figures->traffic(), _traffic);
    QTRY_VERIFY(_reads >= readsWhenHidden + 3);
}

void SessionFiguresTest::timeRunsFromTheReportAcrossAnUnwatchedWhile() {
    auto figures = makeFigures();
    QSignalSpy changes(figures.get(), &SessionFigures::changed);
    figures->setConnected(true);
    QCOMPARE(figures->elapsed(), 0s);

    // Shown five seconds after the report: the time is five seconds at once.
    _now += 5s;
    figures->setWatched(true);
    QCOMPARE(figures->elapsed(), 5s);

    // Renewed once a period while watched.
    _now += 2s;
    changes.clear();
    QTRY_VERIFY(!changes.isEmpty());
    QCOMPARE(figures->elapsed(), 7s);

    // Hidden a minute: the time shown when the window comes back counts that minute too.
    figures->setWatched(false);
    _now += 60s;
    QTest::qWait(int(kPeriod.count()) * 3);
    QCOMPARE(figures->elapsed(), 7s);
    figures->setWatched(true);
    QCOMPARE(figures->elapsed(), 67s);

    // A second "CONNECTED" report of the same session changes nothing.
    figures->setConnected(true);
    QCOMPARE(figures->elapsed(), 67s);
}

void SessionFiguresTest::disconnectClearsTheFigures() {
    _traffic = TrafficCounters{10, 20};
    auto figures = makeFigures();
    figures->setWatched(true);
    figures->setConnected(true);
    _now += 30s;
    QTRY_COMPARE(figures->elapsed(), 30s);
    QCOMPARE(figures->traffic(), _traffic);

    QSignalSpy changes(figures.get(), &SessionFigures::changed);
    figures->setConnected(false);
    QCOMPARE(changes.size(), 1);
    QVERIFY(!figures->connected());
    QVERIFY(!figures->traffic());
    QCOMPARE(figures->elapsed(), 0s);
    const int reads = _reads;
    QTest::qWait(int(kPeriod.count()) * 4);
    QCOMPARE(_reads, reads);

    // The next session's time starts at its own report.
    _now += 100s;
    figures->setConnected(true);
    QCOMPARE(figures->elapsed(), 0s);
}

void SessionFiguresTest::readOfAnEndedSessionIsDropped() {
    auto figures = makeFigures();
    _hold = true;
    figures->setWatched(true);
    figures->setConnected(true);
    QCOMPARE(_reads, 1);

    // The read answers only after a disconnect and a new connect: its figures are the old session's.
    figures->setWatched(false);
    figures->setConnected(false);
    figures->setConnected(true);
    QCOMPARE(_reads, 1);
    _traffic = TrafficCounters{1, 1};
    _hold = false;
    release();
    QVERIFY(!figures->traffic());

    // The new session reads its own as soon as it is watched.
    figures->setWatched(true);
    QCOMPARE(_reads, 2);
    QCOMPARE(figures->traffic(), _traffic);
}

void SessionFiguresTest::oneReadAtATime() {
    auto figures = makeFigures();
    _hold = true;
    figures->setConnected(true);
    figures->setWatched(true);
    QTest::qWait(int(kPeriod.count()) * 5);
    // A slow read (a helper that takes its time) is not joined by others.
    QCOMPARE(_reads, 1);
    _traffic = TrafficCounters{3, 4};
    _hold = false;
    release();
    QCOMPARE(figures->traffic(), _traffic);
    QTRY_VERIFY(_reads >= 2);
}

QTEST_GUILESS_MAIN(SessionFiguresTest)
#include "tst_session_figures.moc"
