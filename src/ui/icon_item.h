#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

// One outlined icon of the application's set (assets/icons/<name>.svg), drawn in `color`. The SVG
// files are alpha masks: only their shape counts, the colour comes from the theme.
class IconItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppIcon)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // Whether the named icon exists in the set.
    Q_PROPERTY(bool valid READ valid NOTIFY nameChanged)

public:
    explicit IconItem(QQuickItem* parent = nullptr);

    // The resource path of an icon of the set.
    static QString resourcePath(const QString& name);

    const QString& name() const { return _name; }
    void setName(const QString& name);
    QColor color() const { return _color; }
    void setColor(const QColor& color);
    bool valid() const { return _valid; }

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void nameChanged();
    void colorChanged();

private:
    QString _name;
    QColor _color;
    bool _valid = false;
};
