#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QVector>
#include <QtQml/qqmlregistration.h>

// The QR code of `text` (error-correction level L) on a rounded tile: the code spans `codeSize`
// logical pixels and the tile adds `margin` on every side. Nothing is drawn for an empty text.
class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(QrCode)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(qreal codeSize READ codeSize WRITE setCodeSize NOTIFY geometryChanged)
    Q_PROPERTY(qreal margin READ margin WRITE setMargin NOTIFY geometryChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY appearanceChanged)
    Q_PROPERTY(QColor moduleColor READ moduleColor WRITE setModuleColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor tileColor READ tileColor WRITE setTileColor NOTIFY appearanceChanged)
    // Modules per side of the encoded symbol; 0 when there is nothing to draw.
    Q_PROPERTY(int moduleCount READ moduleCount NOTIFY textChanged)

public:
    explicit QrCodeItem(QQuickItem* parent = nullptr);

    const QString& text() const { return _text; }
    void setText(const QString& text);
    qreal codeSize() const { return _codeSize; }
    void setCodeSize(qreal size);
    qreal margin() const { return _margin; }
    void setMargin(qreal margin);
    qreal radius() const { return _radius; }
    void setRadius(qreal radius);
    QColor moduleColor() const { return _moduleColor; }
    void setModuleColor(const QColor& color);
    QColor tileColor() const { return _tileColor; }
    void setTileColor(const QColor& color);
    int moduleCount() const { return _count; }

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void textChanged();
    void geometryChanged();
    void appearanceChanged();

private:
    void updateImplicitSize();

    QString _text;
    qreal _codeSize = 160;
    qreal _margin = 12;
    qreal _radius = 12;
    QColor _moduleColor;
    QColor _tileColor;
    // The encoded symbol, row by row: true for a dark module.
    QVector<bool> _modules;
    int _count = 0;
};
