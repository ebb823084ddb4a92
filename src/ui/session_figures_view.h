#pragma once

#include "session/session_figures.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppStrings;
class LocaleController;

// The live figures of the main screen as people read them, in the current language: the time
// connected and the traffic received and sent. The screen's view binds `watched` to whether its
// window can be seen, so that nothing is read while it cannot.
class SessionFiguresView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main screen makes its figures")
    // The session is connected: the figures are shown.
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool watched READ watched WRITE setWatched NOTIFY watchedChanged)
    Q_PROPERTY(QString timeLabel READ timeLabel NOTIFY changed)
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
    Q_PROPERTY(QString receivedLabel READ receivedLabel NOTIFY changed)
    Q_PROPERTY(QString receivedText READ receivedText NOTIFY changed)
    Q_PROPERTY(QString sentLabel READ sentLabel NOTIFY changed)
    Q_PROPERTY(QString sentText READ sentText NOTIFY changed)

public:
    // `locale` must outlive the view.
    SessionFiguresView(SessionFigures::Reader read, LocaleController& locale,
                       SessionFiguresTimings timings = {},
                       SessionFigures::Clock clock = &std::chrono::steady_clock::now,
                       QObject* parent = nullptr);

    SessionFigures& model() { return _model; }
    void setWatched(bool watched);

    bool shown() const { return _model.connected(); }
    bool watched() const { return _model.watched(); }
    QString timeLabel() const;
    QString timeText() const;
    QString receivedLabel() const;
    // The amount, or "—" while the system has told none.
    QString receivedText() const;
    QString sentLabel() const;
    QString sentText() const;
    // The figures as lines ("label: value"), for the tray's tooltip; empty while not shown.
    QString summary() const;

    // `bytes` as people of `strings`' language read them (see byteAmountText).
    static QString amountText(qint64 bytes, const AppStrings& strings);

Q_SIGNALS:
    void changed();
    void watchedChanged();

private:
    QString _amountOrDash(std::optional<qint64> bytes) const;

    LocaleController& _locale;
    SessionFigures _model;
};
