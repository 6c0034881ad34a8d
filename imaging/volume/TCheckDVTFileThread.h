#pragma once

#include "imaging/io/DicomTagList.h"
#include "imaging/io/PixelBitmap.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>

// Checks a volume (DVT) image in the background: one multi-frame DICOM file,
// one slice of a folder of slices, a folder, or a DICOMDIR. It finds the
// slices of the series, copies them into the target folder, anonymises every
// copy, writes the PNG preview "thumb.tmb" beside them and reads modality,
// dose-area product, extents and reason text.
//
// The target folder must lie below the client data folder's "work": the
// owner passes a fresh folder there and moves it into the device folder only
// after result 1, so the device folder never holds a partial or
// un-anonymised copy. A failed or stopped check removes the target folder it
// made.
//
// The owner calls SetFiles once, connects to finished() (and ProgressChanged,
// which arrives queued), starts the thread and reads the results once
// finished() arrived. Terminate() (or requestInterruption()) stops it between
// files and between the chunks of a copy; a stopped check ends with 0.
class TCheckDVTFileThread : public QThread {
    Q_OBJECT
public:
    enum ResultCode {
        Checked = 1,          // copied and anonymised into the target folder
        NothingDone = 0,      // no target folder, or stopped
        LoadFailed = -1,      // not loadable as DICOM, or an image without width
        NoTagList = -2,
        WrongModality = -3,   // not CT, MR or PT
        TargetFailed = -4,    // target not below "work", or not created
        CopyFailed = -5,      // a slice could not be copied or anonymised
        NoVolumeSeries = -6,  // the DICOMDIR holds no usable volume series
    };

    // Copies are made in chunks of this size, with a stop check between them.
    static constexpr qint64 CopyChunkSize = qint64(1) << 20;
    static constexpr int ProgressIntervalMs = 250;

    explicit TCheckDVTFileThread(QObject* parent = nullptr);
    ~TCheckDVTFileThread() override;

    // Before start().
    void SetFiles(const QString& source, const QString& targetFolder);
    // Called on the thread after each chunk of a copy (lets tests stop halfway).
    void SetCopyChunkObserver(std::function<void(qint64 copiedBytes)> observer) { m_chunkObserver = std::move(observer); }

    void Terminate();
    bool TerminateRequested() const;

    // Results, valid once finished() arrived.
    int Result() const { return m_result; }
    // The file that was checked (for a folder or a DICOMDIR: the slice chosen from it).
    QString Source() const { return m_source; }
    QString TargetFolder() const { return m_targetFolder; }
    QString Modality() const { return m_modality; }
    QString ReasonText() const { return m_reasonText; }
    // As stored in the file (dGy·cm²).
    QString DoseAreaProduct() const { return m_doseAreaProduct; }
    int ExtentInRows() const { return m_extentRows; }
    int ExtentInColumns() const { return m_extentColumns; }
    QStringList FileList() const { return m_fileList; }
    // The preview image (8-bit display values) and its tag list.
    const PixelBitmap& Bitmap() const { return m_bitmap; }
    const DicomTagList& Tags() const { return m_tags; }

    // The dose-area product in mGy·cm² in the default locale's number
    // format; empty when there is none or it is not a number.
    QString GetDoseAreaProductText() const;

    // "," and "." both as decimal separator, independent of the locale; 0
    // when the text is not a number.
    static double ParseDecimal(const QString& text);
    static bool TryParseDecimal(const QString& text, double* value);

signals:
    void ProgressChanged(int done, int total);

protected:
    void run() override;

private:
    void Execute();
    bool Stopped() const;
    int ChooseFromFolder();
    bool ReadVolumeTags();
    bool IsSameSeries(const QString& file, const QString& studyUid, const QString& seriesUid) const;
    bool CollectSeries();
    bool TargetBelowWork() const;
    int CopyAndAnonymize();
    // Copies into the open temporary fd (closed in any case).
    bool CopyFileChunked(const QString& from, int fd) const;
    void WritePreview();
    void RemoveTarget();
    void ReportProgress(bool final);

    QString m_source;
    QString m_targetFolder;
    int m_result = NothingDone;
    QString m_modality;
    QString m_reasonText;
    QString m_doseAreaProduct;
    int m_extentRows = 0;
    int m_extentColumns = 0;
    QStringList m_fileList;
    PixelBitmap m_bitmap;
    DicomTagList m_tags;

    // Set when the source came from a DICOMDIR: slices must lie below it.
    QString m_mediumRoot;
    bool m_targetMade = false;
    std::function<void(qint64)> m_chunkObserver;
    std::atomic_bool m_terminate { false };
    int m_done = 0;
    int m_total = 0;
    QElapsedTimer m_sinceProgress;
};
