#pragma once

#include <QImage>
#include <QList>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>

// Encoded pictures as another program offers them on the clipboard: Qt's
// image format is listed too, but its image is given only when `own` is set
// (as when this program filled the clipboard). Every ask for it is counted:
// asking for another program's would decode the bytes in this process.
class PictureOffer : public QMimeData {
public:
    PictureOffer(QList<std::pair<QString, QByteArray>> formats, const QImage& own = QImage(), int* imageAsks = nullptr)
        : m_formats(std::move(formats))
        , m_own(own)
        , m_imageAsks(imageAsks)
    {
    }
    QStringList formats() const override
    {
        QStringList names;
        for (const auto& format : m_formats)
            names << format.first;
        return names << QStringLiteral("application/x-qt-image");
    }
    bool hasFormat(const QString& name) const override { return formats().contains(name); }

protected:
    QVariant retrieveData(const QString& name, QMetaType) const override
    {
        if (name == QLatin1String("application/x-qt-image")) {
            if (m_imageAsks)
                ++*m_imageAsks;
            return m_own.isNull() ? QVariant() : QVariant(m_own);
        }
        for (const auto& format : m_formats)
            if (format.first == name)
                return format.second;
        return QVariant();
    }

private:
    QList<std::pair<QString, QByteArray>> m_formats;
    QImage m_own;
    int* m_imageAsks = nullptr;
};
