/*
 * Formats amounts and durations, and keeps a session's elapsed time and traffic current. The timer
 * runs only while the session is both connected and watched; each tick recomputes the time from
 * the clock and starts a traffic read unless one is pending.
 */
#include "session/session_figures.h"

#include "common/async.h"

#include <QPointer>

#include <array>
#include <cmath>

namespace {

constexpr double kUnitStep = 1024.0;
const QChar kNoBreakSpace(0x00A0);

QString twoDigits(qint64 value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString byteAmountText(qint64 bytes, const QLocale& locale, const ByteUnitWords& words) {
    QLocale numbers(locale);
    numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    if (bytes < qint64(kUnitStep))
        return numbers.toString(std::max<qint64>(bytes, 0)) + kNoBreakSpace + words.bytes;
    const std::array<const QString*, 3> units{&words.kilobytes, &words.megabytes, &words.gigabytes};
    // 1048524 bytes stay at 1023.9 KB, while 1048525 round to 1024.0 and become 1.0 MB. Gigabytes
    // are the last unit, so larger amounts just grow there.
    double value = double(bytes) / kUnitStep;
    std::size_t unit = 0;
    // Tenths, rounded as shown; a value that rounds to 1024 is the next unit's 1.0.
    while (unit + 1 < units.size() && std::round(value * 10.0) >= kUnitStep * 10.0) {
        value /= kUnitStep;
        ++unit;
    }
    return numbers.toString(std::round(value * 10.0) / 10.0, 'f', 1) + kNoBreakSpace + *units[unit];
}

QString durationText(std::chrono::seconds elapsed) {
    const qint64 total = std::max<qint64>(elapsed.count(), 0);
    // Hours are not wrapped into days; 3725 seconds give 01:02:05.
    return twoDigits(total / 3600) + QLatin1Char(':') + twoDigits(total / 60 % 60) + QLatin1Char(':') +
           twoDigits(total % 60);
}

SessionFigures::SessionFigures(Reader read, SessionFiguresTimings timings, Clock clock, QObject* parent)
    : QObject(parent), _readTraffic(std::move(read)), _timings(timings), _clock(std::move(clock)) {
    _timer.setInterval(_timings.period);
    connect(&_timer, &QTimer::timeout, this, &SessionFigures::_renew);
}

SessionFigures::~SessionFigures() = default;

void SessionFigures::setConnected(bool connected) {
    if (connected == this->connected())
        return;
    ++_session;
    // The old session's read may still be pending; clearing the flag lets the new session read
    // without waiting for it.
    _reading = false;
    _elapsed = std::chrono::seconds(0);
    _traffic.reset();
    if (connected)
        _connectedAt = _clock();
    else
        _connectedAt.reset();
    // Must follow the update of _connectedAt, which decides whether the timer may run.
    _runTimer();
    Q_EMIT changed();
}

void SessionFigures::setWatched(bool watched) {
    if (watched == _watched)
        return;
    _watched = watched;
    _runTimer();
}

void SessionFigures::_runTimer() {
    if (!_watched || !connected()) {
        _timer.stop();
        return;
    }
    if (_timer.isActive())
        return;
    _timer.start();
    // The first timeout is a whole period away, so the figures are renewed now.
    _renew();
}

void SessionFigures::_renew() {
    if (!_connectedAt)
        return;
    _elapsed = std::chrono::duration_cast<std::chrono::seconds>(_clock() - *_connectedAt);
    Q_EMIT changed();
    if (!_reading)
        async::fireAndForget(_read(_session));
}

QCoro::Task<> SessionFigures::_read(qint64 session) {
    QPointer<SessionFigures> self(this);
    _reading = true;
    std::optional<TrafficCounters> traffic;
    try {
        traffic = co_await _readTraffic();
    } catch (...) {
        // Reading never fails by contract; a reader that does anyway counts as "cannot tell".
    }
    // A stale read leaves _reading alone, as the flag may now belong to a newer session's read.
    if (!self || session != _session)
        co_return;
    _reading = false;
    // An empty result keeps the last counters, and equal ones emit nothing.
    if (traffic && traffic != _traffic) {
        _traffic = traffic;
        Q_EMIT changed();
    }
}
