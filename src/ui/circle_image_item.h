#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// An image drawn to fill the item and clipped to the circle inscribed in it. `loaded` tells whether
// the image could be read; when it cannot, nothing is drawn and the caller shows its fallback.
class CircleImageItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(CircleImage)
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY sourceChanged)

public:
    explicit CircleImageItem(QQuickItem* parent = nullptr);

    const QUrl& source() const { return _source; }
    void setSource(const QUrl& source);
    bool loaded() const { return !_image.isNull(); }

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void sourceChanged();

private:
    QUrl _source;
    QImage _image;
};
