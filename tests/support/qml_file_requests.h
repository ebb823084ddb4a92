#pragma once

#include <QMutex>
#include <QQmlAbstractUrlInterceptor>
#include <QStringList>

// Notes the name of every QML file an engine asks for (from any of its threads).
class FileRequests final : public QQmlAbstractUrlInterceptor {
public:
    QUrl intercept(const QUrl& url, DataType type) override {
        if (type == QmlFile) {
            const QMutexLocker locker(&_mutex);
            _names.append(url.fileName());
        }
        return url;
    }
    QStringList names() {
        const QMutexLocker locker(&_mutex);
        return _names;
    }

private:
    QMutex _mutex;
    QStringList _names;
};
