#pragma once

#include "session/vpn_engine.h"

#include <QCoroTask>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// The words of one language for amounts of data.
struct ByteUnitWords {
    QString bytes;
    QString kilobytes;
    QString megabytes;
    QString gigabytes;
};

// An amount of data as people read it: whole bytes below 1 KB, else KB, MB or GB (of 1024 each)
// with one decimal in `locale`'s way of writing numbers, the unit after a no-break space. The unit
// is the largest one whose rounded value stays below 1024 (so 1048575 bytes read "1.0 MB").
QString byteAmountText(qint64 bytes, const QLocale& locale, const ByteUnitWords& words);

// A duration as hours:minutes:seconds, each at least two digits ("00:05:07", "125:00:00").
QString durationText(std::chrono::seconds elapsed);

// Durations of the live figures; tests shorten them.
struct SessionFiguresTimings {
    // How often the figures are renewed while they are watched.
    std::chrono::milliseconds period{1000};
};

// The live figures of a connected session: the time since the engine reported "CONNECTED" and the
// tunnel's traffic as the engine reads it from the operating system. While they are watched (the
// window is visible) they are renewed once a period; while not, nothing is read at all. The time
// runs from the report, so it is right again as soon as the window is shown; a disconnect clears
// everything.
class SessionFigures : public QObject {
    Q_OBJECT
public:
    using Reader = std::function<QCoro::Task<std::optional<TrafficCounters>>()>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit SessionFigures(Reader read, SessionFiguresTimings timings = {},
                            Clock clock = &std::chrono::steady_clock::now, QObject* parent = nullptr);
    ~SessionFigures() override;

    // The engine's latest report is connected or not. A change to connected starts the time; a change
    // away from it clears the figures.
    void setConnected(bool connected);
    // Whether anybody can see the figures: renewed (at once, then once a period) only while true.
    void setWatched(bool watched);

    bool connected() const { return _connectedAt.has_value(); }
    bool watched() const { return _watched; }
    // The time connected, as of the latest renewal.
    std::chrono::seconds elapsed() const { return _elapsed; }
    // The traffic, as of the latest read that gave any; none before it and after a disconnect.
    const std::optional<TrafficCounters>& traffic() const { return _traffic; }

Q_SIGNALS:
    void changed();

private:
    void _runTimer();
    void _renew();
    QCoro::Task<> _read(qint64 session);

    Reader _readTraffic;
    SessionFiguresTimings _timings;
    Clock _clock;
    QTimer _timer;
    bool _watched = false;
    std::optional<std::chrono::steady_clock::time_point> _connectedAt;
    std::chrono::seconds _elapsed{0};
    std::optional<TrafficCounters> _traffic;
    // Advanced by every connect and disconnect, so that a read that ends later is dropped.
    qint64 _session = 0;
    // A read is under way: a renewal in the meantime reads nothing more.
    bool _reading = false;
};
