/*
 * Paints an SVG from the application's resources as a shape in one colour. Setting the name
 * settles whether its resource exists, and painting relies on that stored answer; a change of name
 * or colour schedules a repaint.
 */
#include "ui/icon_item.h"

#include <QFile>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

namespace {

constexpr int DefaultSide = 24;

} // namespace

IconItem::IconItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setImplicitSize(DefaultSide, DefaultSide);
    setAntialiasing(true);
}

QString IconItem::resourcePath(const QString& name) {
    return QStringLiteral(":/qt/qml/VpnLindra/assets/icons/%1.svg").arg(name);
}

void IconItem::setName(const QString& name) {
    if (name == _name)
        return;
    _name = name;
    _valid = !name.isEmpty() && QFile::exists(resourcePath(name));
    Q_EMIT nameChanged();
    update();
}

void IconItem::setColor(const QColor& color) {
    if (color == _color)
        return;
    _color = color;
    Q_EMIT colorChanged();
    update();
}

void IconItem::paint(QPainter* painter) {
    if (!_valid || width() <= 0 || height() <= 0)
        return;
    // The mask is sized in device pixels to stay sharp on scaled screens: a 24 by 24 item at ratio
    // 1.5 gets a 36 by 36 image.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    QImage mask(QSize(qCeil(width() * ratio), qCeil(height() * ratio)), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer renderer(resourcePath(_name));
        renderer.render(&maskPainter, QRectF(QPointF(0, 0), QSizeF(mask.size())));
        // SourceIn keeps the alpha already drawn and replaces the colour, so the fill shows only
        // where the SVG left a shape.
        maskPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        maskPainter.fillRect(mask.rect(), _color);
    }
    mask.setDevicePixelRatio(ratio);
    painter->drawImage(QRectF(0, 0, width(), height()), mask);
}
