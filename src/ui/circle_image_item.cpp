#include "ui/circle_image_item.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace {

// The file behind a URL: "qrc:/x" is the resource ":/x", a local URL its file.
QString fileOf(const QUrl& url) {
    if (url.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + url.path();
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

// The image in `file`, read by the format its suffix names, so that Qt does not load every image
// plugin to guess it; by its content when the suffix is wrong or missing.
QImage readImage(const QString& file) {
    QImageReader bySuffix(file, QFileInfo(file).suffix().toLatin1());
    bySuffix.setAutoDetectImageFormat(false);
    QImage image = bySuffix.read();
    return image.isNull() ? QImage(file) : image;
}

} // namespace

CircleImageItem::CircleImageItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void CircleImageItem::setSource(const QUrl& source) {
    if (source == _source)
        return;
    _source = source;
    _image = source.isEmpty() ? QImage() : readImage(fileOf(source));
    Q_EMIT sourceChanged();
    update();
}

void CircleImageItem::paint(QPainter* painter) {
    if (_image.isNull())
        return;
    const QRectF bounds(0, 0, width(), height());
    QPainterPath circle;
    circle.addEllipse(bounds);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(circle);
    // Fills the circle: the image's shorter side spans the item, the longer one is cut evenly.
    const QSizeF scaled = QSizeF(_image.size()).scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(bounds.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
    painter->drawImage(target, _image);
}
