#pragma once

#include "foundation/core/DateTimeUtils.h"
#include "foundation/ui/drawing/TBRQGDIPlusWrapper.h"
#include "foundation/ui/drawing/_BRQ_CHECKBOX_STRUCT.h"
#include "imaging/io/ImagingResult.h"
#include "wizard/TfrmBRQTestSub.h"

#include <QByteArray>
#include <QShowEvent>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>

#include <functional>

class DocumentConverter;
class PdfDocumentView;
class QMenu;
class TBRQPraxisInfoClass;
class TBRQTestDeviceClass;
struct _BRQ_FILE_TIME_STAMP;

// The page of one document item (acceptance, monitor, constancy and dose
// reports): one PDF held in memory and shown in the preview; every import adds
// its pages to it. Text, RTF, DOCX and HTML files are converted first; paper
// comes in through the scan dialog; monitor and constancy reports can be copied
// from another device or another constancy report.
class TfrmBRQDokumentationTest : public TfrmBRQTestSub {
    Q_OBJECT
public:
    explicit TfrmBRQDokumentationTest(QWidget* owner);
    ~TfrmBRQDokumentationTest() override;

    bool ImportFile(const QString& path) override;
    void AcceptFiles(const QStringList& paths) override;
    int WriteSidecarJson() override;
    bool DeleteItem() override;
    int Commit(bool force) override;
    int Validate() override;

    enum class DocumentKind { Text, Rtf, Docx, Html };
    // Converts one document and imports the PDF under the document's own name.
    bool ConvertToPdf(DocumentKind kind, const QString& sourcePath);

    // One conversion as it runs on the worker: the text of a TXT or RTF file,
    // the path of a DOCX or HTML file. The program's converter unless a test
    // installs a stand-in (null puts the converter back).
    using Conversion = std::function<ImagingResult(DocumentConverter& converter, DocumentKind kind,
                                                   const QString& input, const QString& targetPath)>;
    static void SetConversion(Conversion conversion);

    // A picked copy source: imported like any file; on success the date edit
    // takes the source's date (empty for none).
    bool ImportCopiedFile(const QString& path, TDateTime date);
    // The copy button: other devices' monitor acceptance reports on type 2,
    // the stored sibling constancy reports on types 3-5.
    void CopyFromSystemClick();
    // The copy sources the button offers, in menu order.
    QList<_BRQ_FILE_TIME_STAMP> CopySources() const;
    // Other devices' monitor acceptance reports with their menu captions; set
    // by whoever knows the practice's cycle.
    struct DeviceCopySource {
        QString caption;
        QString path;
        TDateTime date = 0;
    };
    std::function<QList<DeviceCopySource>(const TfrmBRQDokumentationTest* page)> DeviceCopySources;
    // The stored monitor acceptance reports of the cycle's other devices, in
    // the cycle's order, captioned device name + "(" + serial number + ")".
    static QList<DeviceCopySource> MonitorReportsOfOtherDevices(const TBRQPraxisInfoClass& praxis,
                                                                const TBRQTestDeviceClass* own);
    // Lets the copy button offer the practice's other devices (not owned).
    void SetCopyPractice(const TBRQPraxisInfoClass* praxis);
    // The menu last opened by the copy button (kept for inspection).
    QMenu* CopyMenu() const { return m_copyMenu; }

    void ScanClick();

    // The document shown, as it would be stored. A stored document is read
    // when first needed: these load it.
    const QByteArray& Document();
    int PageCount();
    // Stored documents read from disk since the start (binding reads none).
    static int StoredDocumentReads();
    // True while the stored document is read in the background (first show).
    bool IsLoadingStored() const { return m_storedLoad != nullptr; }
    // Tests hold the background read here: called on the worker before it.
    static std::function<void()>& BeforeStoredRead();
    // Below the monitor check box's wrapped caption when it is shown.
    int DetectedDateTop() const override;

protected:
    void ImageViewPlaced() override;
    void showEvent(QShowEvent* event) override;

public:
    PdfDocumentView* pdfPreview = nullptr;

    // Monitor constancy question of the monitor acceptance page (type 2); it
    // lives only in the page.
    _BRQ_CHECKBOX_STRUCT cbMonitorKonstanz;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The monitor constancy tick, kept in the client's settings by device and item.
    QString MonitorKonstanzKey() const;
    bool ReadMonitorKonstanz() const;
    void WriteMonitorKonstanz();

    void LoadStored();
    // Reads the stored document binding left for later (or waits for the
    // background read already under way); false when it cannot be shown (the
    // page is then empty and says why).
    bool LoadPendingDocument();
    // The stored file's bytes and pages as a worker reads them.
    struct StoredRead {
        QByteArray bytes;
        int pages = -1;
        QString error;
        QList<QSizeF> sizes;
        QImage first;
    };
    static StoredRead ReadStored(const QString& path, bool forView);
    bool ShowStored(const QString& stored, const StoredRead& read);
    // First show: the stored document is read on a worker behind the loading caption.
    void StartStoredLoad();
    void SetLoadingCaption(bool loading);
    struct StoredLoad {
        bool arrived = false;
        bool shown = false;
    };
    // Adds a PDF's pages to the shown document (or shows it); the shown
    // document changes only when the whole result is a readable PDF. The
    // source name is what the side file will name.
    bool ImportPdf(const QString& path, const QString& sourceName);
    bool ShowDocument(const QByteArray& pdf, int pageCount, QString* error, const QImage& renderedFirst = QImage(),
                      const QList<QSizeF>& sizes = {});
    void ClearDocument();
    void ShowImportError(const QString& path, const QString& reason);
    void SetBusy(bool busy);
    void ReportCorrectedDefect();
    // What follows the PDF write, on this thread: topic 3 on a failure, else
    // the side file, the flags and the defect report.
    int FinishDocumentSave(const QString& stored, const PageSave::Outcome& written, bool force);
    int FinishCommit();
    void PaintCheckBox(QPainter& p);
    bool CheckBoxMouseMove(const QPoint& pos);
    bool CheckBoxMouseUp(const QPoint& pos);
    void ZoomBy(double factor);
    // The zoom at which the first page's whole width shows; the start zoom is
    // that, never above 100 %.
    double FitZoom() const;
    void FitPageWidth();

    QByteArray m_document;
    int m_pageCount = 0;
    // The stored document binding found but did not read yet: the page holds
    // it (validation counts it) and loads it before anything uses its pages.
    QString m_unreadStored;
    // The shown document is the stored file's content: a commit leaves it be.
    bool m_documentIsStored = false;
    // A document shown afresh follows the view's width until the user zooms:
    // a stored one is loaded before the page has its final size.
    bool m_keepFitted = false;
    bool m_busy = false;
    std::shared_ptr<StoredLoad> m_storedLoad;
    QMenu* m_copyMenu = nullptr;
    TBRQGDIPlusWrapper m_drawing;
    std::function<void(QPainter&)> m_basePaintInfo;
    std::function<void(const QPoint&)> m_baseInfoMouseMove;
    std::function<void(const QPoint&)> m_baseInfoMouseUp;
};
