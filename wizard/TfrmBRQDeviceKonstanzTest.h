#pragma once

#include "imaging/io/DicomTagList.h"

#include "foundation/core/DateTimeUtils.h"
#include "imaging/io/ImageParams.h"
#include "imaging/io/PixelBitmap.h"
#include "wizard/StoredHeaderReader.h"
#include "wizard/TfrmBRQTestSub.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DicomTagList;
class ImageView;
class QTemporaryDir;
class QTimer;
class TLoadBitmapToImageEnThread;

// The page of one image item of the acceptance or constancy rubric (and the
// base of the patient image pages): one image in the preview, dated from its
// DICOM tags, checked when it arrives, stored as lossless DICOM under the
// item's fixed name with its side file.
//
// Nothing is read through the decoder helper on the user interface thread:
// binding shows what the page knows without the file (its texts, the side
// file's date, a placeholder), asks for the stored file's header on a worker
// (with the other pages' in one request) and decodes the pixels in the
// background once it came; an import loads in the background and is checked
// when the load ends.
class TfrmBRQDeviceKonstanzTest : public TfrmBRQTestSub {
    Q_OBJECT
public:
    explicit TfrmBRQDeviceKonstanzTest(QWidget* owner);
    ~TfrmBRQDeviceKonstanzTest() override;

    bool ImportFile(const QString& path) override;
    void AcceptFiles(const QStringList& paths) override;
    int WriteSidecarJson() override;
    bool DeleteItem() override;
    int Commit(bool force) override;
    int Validate() override;

    // End-of-binding hook (the base calls it through its LoadStoredFile member).
    virtual void LoadStoredFile();
    // Slices of a stored or imported volume; nothing on this page.
    virtual void ImportSeries(const QStringList& slices);

    // Termination handler of LoadThread, on the user interface thread.
    void OnImageLoaded();
    void DropImportOnReadOnlyPage();
    void ReadDicomImageDate();
    // The stored file's date as its side file holds it (0 when the user
    // cleared it); the tags only when there is no side file.
    void ReadStoredImageDate(const QString& stored);
    // A tag of the preview's tag list as trimmed text; def when the view has
    // no tags, when group and element are both 0 or the tag is missing.
    QString GetDicomTag(std::uint16_t group, std::uint16_t element, const QString& def) const;
    static QString GetDicomTagFrom(const DicomTagList* tags, std::uint16_t group, std::uint16_t element,
                                   const QString& def);
    void LoadThreadPaintTimerTimer();

    // Gives a volume layer to this page as the layer selector's OK does: the
    // layer's pixels and tags replace the page's, the date text is taken over
    // and the page is marked modified.
    void TakeVolumeLayer(const ImageView& layer, const QString& dateText);
    // Opens the DVT import dialog (button "Datensatz Import").
    void ImportDVTClick();
    // What the DVT import dialog calls for a chosen slice: the pair's contrast
    // or homogeneity page takes it as after the layer selector's OK.
    std::function<void(bool contrast, const ImageView& slice)> MakeLayerHandOver();
    // The page of the pair that takes the contrast (true) or homogeneity layer.
    TfrmBRQDeviceKonstanzTest* PairPage(bool contrast) const;

    // True while the stored file's header is still awaited.
    bool IsAwaitingStoredHeader() const { return m_awaitingStoredHeader; }
    // True while a file is loaded in the background (an import, the stored
    // image or its header).
    bool IsLoading() const;
    // True while an import is loaded or waits for its duplicate check.
    bool IsImportPending() const;
    // Width of the image the page holds: the preview's, or the stored image's
    // header while its pixels are still decoded.
    int ImageWidth() const;

    // Called after an image was accepted (the 2D patient page reads its patient then).
    std::function<void()> OnImageAccepted;

    QTimer* LoadThreadPaintTimer = nullptr;
    TLoadBitmapToImageEnThread* LoadThread = nullptr;

signals:
    // A background load ended (accepted, declined, failed or the stored image
    // decoded); sibling pages waiting for a duplicate check go on then.
    void LoadEnded();

protected:
    // What the page shows, kept while a new import is checked so that a
    // refused or failed import gives it back unchanged.
    struct ShownImage {
        std::shared_ptr<const PixelBitmap> bitmap; // shared with the view, not copied
        std::optional<ImageParams> params;
        QString pendingStoredPath;
        QString sourceFileName;
        QString keptSource;
        TDateTime detectedDate = 0;
        QString dateText;
        TDateTime itemDate = 0;
        bool modified = false;
        bool pixelsForDisplay = false;
        std::optional<StoredHeaderReader::Source> awaitedHeader; // asked again when given back
    };
    ShownImage SaveShownImage() const;
    void RestoreShownImage(const ShownImage& shown);

    // Starts a background decode of a stored file whose header is already in
    // the preview; its pixels follow in OnImageLoaded.
    void StartStoredDecode(const QString& path);
    // Stops a running LoadThread: handler detached, stop requested, waited for, deleted.
    void StopLoadThread();
    void ConnectLoadThread();
    void BeginLoadingCaption();
    void EndLoadingCaption();

    // Asks for the stored file's (or volume's) header on a worker; the page
    // shows what it knows meanwhile and takes the answer in StoredHeaderArrived.
    void RequestStoredHeader(const StoredHeaderReader::Source& source);
    void StoredHeaderArrived(const StoredHeaderReader::Source& source, const StoredHeaderReader::Header& header);
    // After a stored header was taken over (the 2D patient page reads its patient then).
    virtual void StoredHeaderShown() {}
    // Puts a stored DICOM file's header into the preview (no pixels) and
    // starts the background decode.
    void ShowStoredHeader(const QString& path, const ImageParams& params);
    // The date the stored file's side file holds, before its header is read.
    void ShowSideFileDate(const QString& stored);
    // The DICOM source whose own pixel data a commit stores, or empty when the
    // preview's pixels go out as a new object.
    QString KeptDicomSource() const { return m_keptSource; }
    // Makes path the DICOM file whose own pixel data the next commit stores.
    bool KeepDicomSource(const QString& path);
    void DropKeptSource();
    // The write of the preview to path as lossless DICOM (date into
    // (0008,0022)), on copies, for a worker; empty (with the reason) when
    // there is nothing to write.
    // The picture and its side file (sidecar, the bytes) land together; the
    // new file's header is read on the worker into header.
    struct StoredHeader {
        bool ok = false;
        DicomTagList tags;
    };
    PageSave::Work PrepareDicomWrite(const QString& path, const QByteArray& sidecar,
                                     const std::shared_ptr<StoredHeader>& header, QString* reason);
    // The commit: background (the move goes on, crPending) or waiting. A
    // page stored as it stands (the user went on without completing it)
    // ends with crNothing unless the write failed.
    int CommitImage(bool force, bool background, bool asItStands = false);
    // What follows the write of the pair, on this thread: the stored header
    // taken over, the flags and the defect report; topic 3 on a failure.
    int FinishImageSave(const QString& stored, const PageSave::Outcome& written, bool force,
                        const std::shared_ptr<StoredHeader>& header);
    int FinishCommit();
    // After a commit that gave 1: records and reports a corrected defect.
    void ReportCorrectedDefect();

    // Questions after a load; false when the user declined one.
    bool AskModality();
    bool AskColour();
    bool AskDuplicate();
    // Continues an accepted load once no sibling page decodes any more.
    void ContinueImportChecks();
    void AcceptImport();
    void DeclineImport();
    void FailImport(const QString& file, const QString& reason);

    int ValidateDates(TDateTime imageDate);

private slots:
    void SiblingLoadEnded();

private:
    void SetPreviewQuietly(const std::function<void()>& change);
    void SaveButtonStates();
    void RestoreButtonStates();
    bool SiblingsLoading() const;

    enum class LoadKind { None, Import, Stored };
    LoadKind m_loadKind = LoadKind::None;
    QString m_loadSource;          // the file the user chose (not the private copy)
    QString m_pendingStoredPath;   // stored file whose pixels are still decoded
    QString m_keptSource;          // DICOM whose pixel data the commit stores
    QString m_importCopy;          // private copy of a DICOM import under check
    bool m_pixelsForDisplay = false; // the preview holds the loader's display values
    std::unique_ptr<QTemporaryDir> m_keptFolder;
    std::optional<ShownImage> m_beforeImport;
    bool m_awaitingDuplicateCheck = false;
    bool m_buttonsSaved = false;
    std::vector<bool> m_savedButtons;
    bool m_settingPreview = false;
    // Counts what the page was asked to show: a stored header that answers
    // a request made before the page moved on is dropped.
    quint64 m_storedRequest = 0;
    bool m_awaitingStoredHeader = false;
    StoredHeaderReader::Source m_awaitedSource;
    // The header an import interrupted: asked again when the import is given back.
    std::optional<StoredHeaderReader::Source> m_headerBeforeImport;
};
