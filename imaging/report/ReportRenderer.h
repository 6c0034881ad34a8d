#pragma once

#include "imaging/report/ReportTemplate.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QString>

class QIODevice;
class QPainter;

// Draws a report template with its values and pictures: onto PDF pages or
// into page images for the preview. Values are set as plain text (never
// markup); pictures are fitted into their boxes, aspect kept, centred.
class ReportRenderer {
public:
    ReportRenderer(const ReportTemplate& layout, const QHash<QString, QString>& values,
                   const QHash<QString, QImage>& pictures);

    // Replaces every "[name]" by its value in one pass; a value is never
    // scanned again; an unknown name gives "". Names compare case-sensitively.
    static QString ResolvePlaceholders(const QString& text, const QHash<QString, QString>& values);

    // Writes all pages as one PDF (A4, fonts embedded, pictures as JPEG).
    bool WritePdf(QIODevice* device, QString* errorText = nullptr) const;
    // The whole A4 pages as white images at the given resolution.
    QList<QImage> RenderPages(double dpi) const;

    // Resolution at which pictures are embedded (size independent of the source).
    static constexpr double PictureDpi = 300.0;

private:
    void DrawPage(QPainter& painter, const ReportTemplate::Page& page, double dotsPerMm) const;

    const ReportTemplate& m_layout;
    QHash<QString, QString> m_values;
    QHash<QString, QImage> m_pictures;
};
