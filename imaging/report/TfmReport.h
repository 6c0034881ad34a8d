#pragma once

#include "imaging/report/ReportTemplate.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPair>
#include <QObject>
#include <QString>

#include <functional>

class TBRQPraxisInfoClass;
class TBRQTestDeviceClass;

// The transfer report of one device ("Übertragungsprotokoll"): written as a
// PDF, or shown as a preview without writing anything. A window-less object:
// the caller creates it, sets the data, calls CreateReport once and deletes it.
class TfmReport : public QObject {
    Q_OBJECT
public:
    explicit TfmReport(QObject* owner = nullptr);
    ~TfmReport() override;

    // Neither record is owned.
    void SetReportData(TBRQPraxisInfoClass* praxis, TBRQTestDeviceClass* device);

    // Empty target: preview (nothing written). Otherwise the report is written
    // to target (replacing a file there) as one complete file, mode 0600.
    // False when the template cannot be loaded or nothing could be written.
    bool CreateReport(const QString& target);
    bool CreateReport2D(const QString& target);
    bool CreateReport3D(const QString& target);

    bool LoadTemplate(const QString& resourceName);
    // Fills a picture object of the loaded template from an image file; false
    // for an unknown object or a file that is missing or cannot be decoded.
    bool SetPicture(const QString& objectName, const QString& imageFile);
    // Queues a stored test document to be inserted right behind the cover page.
    void AppendPDF(const QString& pdfFile);

    // Shows the preview's page images; the program installs the modal
    // preview dialog, tests install a recorder.
    using PreviewPresenter = std::function<void(const QList<QImage>& pages)>;
    static void SetPreviewPresenter(PreviewPresenter presenter);

    // Documents left out of the last report (locked, damaged).
    QStringList SkippedDocuments() const { return m_skipped; }

    // What a report is made from, read from the model in one consistent
    // reading: a copy, so the rendering may run on a worker while the
    // window goes on changing the device.
    struct Content {
        QString templateName;
        QList<QPair<QString, QString>> pictures; // template object, image file
        QHash<QString, QString> values;
        QStringList appended;                    // stored test documents
    };
    // Reads the model (user interface thread only).
    Content PrepareContent();
    // Renders the content and writes it to target, or, for an empty target,
    // renders the preview pages into *pages. Touches no model object, so it
    // may run on any thread. False when the template cannot be loaded or
    // nothing could be written; *skipped lists documents left out.
    static bool Render(const Content& content, const QString& target, QStringList* skipped,
                       QList<QImage>* pages = nullptr);
    // Shows preview pages through the installed presenter (user interface thread).
    static void Present(const QList<QImage>& pages);

private:
    bool CreateFromTemplate(const QString& resourceName, const QString& target);

    TBRQPraxisInfoClass* m_praxis = nullptr;
    TBRQTestDeviceClass* m_device = nullptr;
    ReportTemplate m_template;
    QHash<QString, QImage> m_pictures;
    QStringList m_appended;
    QStringList m_skipped;
};
