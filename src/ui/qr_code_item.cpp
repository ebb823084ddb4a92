/*
 * Encodes a text into a grid of QR modules and paints it centred on a rounded tile. The encoding
 * is done when the text changes and kept, so repaints, resizes and colour changes only read the
 * stored grid. The size and margin setters also refresh the implicit size, which does not depend
 * on the text.
 */
#include "ui/qr_code_item.h"

#include <QPainter>
#include <QPainterPath>

#include <qrcodegen.hpp>

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    updateImplicitSize();
}

void QrCodeItem::setText(const QString& text) {
    if (text == _text)
        return;
    _text = text;
    // Clearing both first means an empty text leaves a count of 0, which paint() takes as nothing
    // to draw, tile included.
    _modules.clear();
    _count = 0;
    if (!text.isEmpty()) {
        const QByteArray utf8 = text.toUtf8();
        const qrcodegen::QrCode code =
            qrcodegen::QrCode::encodeText(utf8.constData(), qrcodegen::QrCode::Ecc::LOW);
        _count = code.getSize();
        _modules.reserve(qsizetype{_count} * _count);
        // Rows form the outer loop, so module (x, y) lands at y * _count + x, the index paint()
        // uses.
        for (int y = 0; y < _count; ++y) {
            for (int x = 0; x < _count; ++x)
                _modules.append(code.getModule(x, y));
        }
    }
    Q_EMIT textChanged();
    update();
}

void QrCodeItem::setCodeSize(qreal size) {
    if (qFuzzyCompare(size, _codeSize))
        return;
    _codeSize = size;
    updateImplicitSize();
    Q_EMIT geometryChanged();
    update();
}

void QrCodeItem::setMargin(qreal margin) {
    if (qFuzzyCompare(margin, _margin))
        return;
    _margin = margin;
    updateImplicitSize();
    Q_EMIT geometryChanged();
    update();
}

void QrCodeItem::setRadius(qreal radius) {
    if (qFuzzyCompare(radius, _radius))
        return;
    _radius = radius;
    Q_EMIT appearanceChanged();
    update();
}

void QrCodeItem::setModuleColor(const QColor& color) {
    if (color == _moduleColor)
        return;
    _moduleColor = color;
    Q_EMIT appearanceChanged();
    update();
}

void QrCodeItem::setTileColor(const QColor& color) {
    if (color == _tileColor)
        return;
    _tileColor = color;
    Q_EMIT appearanceChanged();
    update();
}

// The margin counts on both sides: the defaults give 160 + 2 * 12 = 184.
void QrCodeItem::updateImplicitSize() {
    setImplicitSize(_codeSize + 2 * _margin, _codeSize + 2 * _margin);
}

void QrCodeItem::paint(QPainter* painter) {
    if (_count == 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, width(), height()), _radius, _radius);
    painter->fillPath(tile, _tileColor);

    // Modules are drawn without anti-aliasing so that neighbours meet without seams.
    painter->setRenderHint(QPainter::Antialiasing, false);
    // The code follows the item's actual size, not _codeSize. An item of 200 by 184 with margin 12
    // gives a side of 160 and an origin of (20, 12); a symbol of 25 modules then has modules 6.4
    // wide.
    const qreal side = qMin(width(), height()) - 2 * _margin;
    const qreal module = side / _count;
    const QPointF origin((width() - side) / 2, (height() - side) / 2);
    for (int y = 0; y < _count; ++y) {
        for (int x = 0; x < _count; ++x) {
            if (!_modules.at(y * _count + x))
                continue;
            const QPointF topLeft = origin + QPointF(x * module, y * module);
            // The far corner is computed from the next grid index, not by adding a rounded width,
            // so neighbours share the same edge and no gaps build up across the symbol.
            const QPointF bottomRight = origin + QPointF((x + 1) * module, (y + 1) * module);
            painter->fillRect(QRectF(topLeft, bottomRight), _moduleColor);
        }
    }
}
