/*
 * Turns the session model's raw figures into labelled text in the current language, for the main
 * screen and the tray's tooltip. No text is stored: each getter formats afresh from the model and
 * the locale, so both of their change signals are passed on as the one changed signal and the
 * bindings read again. While the session is not connected the value texts and the summary are
 * empty, but the labels remain.
 */
#include "ui/session_figures_view.h"

#include "l10n/locale_controller.h"

#include <QLocale>

using namespace Qt::Literals::StringLiterals;

SessionFiguresView::SessionFiguresView(SessionFigures::Reader read, LocaleController& locale,
                                       SessionFiguresTimings timings, SessionFigures::Clock clock,
                                       QObject* parent)
    : QObject(parent), _locale(locale), _model(std::move(read), timings, std::move(clock)) {
    connect(&_model, &SessionFigures::changed, this, &SessionFiguresView::changed);
    connect(&_locale, &LocaleController::languageChanged, this, &SessionFiguresView::changed);
}

void SessionFiguresView::setWatched(bool watched) {
    // The model keeps the flag itself; setting the same value again must not emit watchedChanged.
    if (watched == _model.watched())
        return;
    _model.setWatched(watched);
    Q_EMIT watchedChanged();
}

QString SessionFiguresView::amountText(qint64 bytes, const AppStrings& strings) {
    const ByteUnitWords words{strings.unitBytes(), strings.unitKilobytes(), strings.unitMegabytes(),
                              strings.unitGigabytes()};
    return byteAmountText(bytes, QLocale(strings.language()), words);
}

QString SessionFiguresView::_amountOrDash(std::optional<qint64> bytes) const {
    // Only a missing amount becomes a dash. A known amount of 0 is still formatted as an amount.
    return bytes ? amountText(*bytes, _locale.s()) : u"—"_s;
}

QString SessionFiguresView::timeLabel() const {
    return _locale.s().timeConnected();
}

QString SessionFiguresView::timeText() const {
    return shown() ? durationText(_model.elapsed()) : QString();
}

QString SessionFiguresView::receivedLabel() const {
    return _locale.s().bytesReceived();
}

QString SessionFiguresView::receivedText() const {
    if (!shown())
        return {};
    const auto& traffic = _model.traffic();
    return _amountOrDash(traffic ? std::optional<qint64>(traffic->received) : std::nullopt);
}

QString SessionFiguresView::sentLabel() const {
    return _locale.s().bytesSent();
}

QString SessionFiguresView::sentText() const {
    if (!shown())
        return {};
    const auto& traffic = _model.traffic();
    return _amountOrDash(traffic ? std::optional<qint64>(traffic->sent) : std::nullopt);
}

QString SessionFiguresView::summary() const {
    if (!shown())
        return {};
    // Three lines without a trailing line break. When the traffic is unknown, its two lines stay
    // and end in the dash.
    return timeLabel() + u": "_s + timeText() + u'\n' + receivedLabel() + u": "_s + receivedText() + u'\n' +
           sentLabel() + u": "_s + sentText();
}
