#pragma once

#include "foundation/ui/drawing/_BRQ_BUTTON.h"
#include "wizard/TfrmPatientImageTest.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QTimer;
class ThumbList;
class TfmBRQScreenShot;
class PixelBitmap;
class TCheckDVTFileThread;
class TfmDosisCalc;
class VolumeImportJob;

// The page of one patient volume of a DVT device (patient types 19-22). A
// volume (a slice of a series, a multi-frame file, a DICOMDIR or a folder)
// is checked, copied and anonymised in the background and then swapped into
// the item's volume folder; the page shows its slices as thumbnails and asks
// for the patient, the field of view, the dose-area product with its
// justification and the regio of the indications, all stored in the side file.
// The page writes no image of its own: the volume folder is the stored item.
class TfrmPatientImageTest3D : public TfrmPatientImageTest {
    Q_OBJECT
public:
    explicit TfrmPatientImageTest3D(QWidget* owner);
    ~TfrmPatientImageTest3D() override;

    void LoadStoredFile() override;
    void LoadFromItem();
    bool ImportFile(const QString& path) override;
    void AcceptFiles(const QStringList& paths) override;
    int WriteSidecarJson() override;
    bool DeleteItem() override;
    int Commit(bool force) override;
    int Validate() override;
    void ImportSeries(const QStringList& slices) override;

    // 1, 35, 32, 33, 36 or 37; shows nothing.
    int CheckVolumeAndDose() const;
    // 1 passed; -1 failed (or OK in the question); -2 Cancel in the question.
    int CheckIndications(bool silent);

    // Folders, DICOM names, ".xtf", ".vtf" and "DICOMDIR" in any case.
    static bool IsAcceptedVolumePath(const QString& path);

    // True from ImportFile until the check ends or is stopped.
    bool IsChecking() const { return m_checking; }
    // Stops a running check, awaits it and gives the page back as before.
    void CancelImport();
    VolumeImportJob* ImportJob() const { return m_job; }

    // Handlers
    void OnVolumeChecked(int result);
    void edVolumeXKeyUp(QLineEdit* sender);
    void edDosisKeyUp();
    void pbCalcClick();
    void pbScrShotWachstumClick(PaintBox* sender);
    void ThreadPaintTimerTimer();

    // The six screenshot files of the item (kinds 1-6), stored or not.
    QStringList ScreenshotFiles() const;
    TfmDosisCalc* DosisCalc() const { return m_dosisCalc; }

    // Shows the screenshot dialog modally; tests replace it.
    std::function<void(TfmBRQScreenShot& dialog)> ShowScreenShot;

    // Widgets
    QLineEdit* edVolumeX = nullptr;
    QLabel* lbX = nullptr;
    QLineEdit* edVolumeY = nullptr;
    QLineEdit* edDosis = nullptr;
    PaintBox* pbCalc = nullptr;
    ThumbList* imgPreview3D = nullptr;
    QLineEdit* edWachstum = nullptr;
    QLineEdit* edUnfall = nullptr;
    QLineEdit* edRaum = nullptr;
    QLineEdit* edChirRegio = nullptr;
    QLineEdit* edChiruArt = nullptr;
    QLineEdit* edImplantRegio = nullptr;
    QLineEdit* edBohrschablone = nullptr;
    QLineEdit* edIndikation = nullptr;
    PaintBox* pbScrShotWachstum = nullptr;
    PaintBox* pbScrShotRaum = nullptr;
    PaintBox* pbScrShotUnfall = nullptr;
    PaintBox* pbScrShotChiru = nullptr;
    PaintBox* pbScrShotImpl = nullptr;
    PaintBox* pbScrShotIndikation = nullptr;
    QTimer* ThreadPaintTimer = nullptr;
    // Under the placeholder while checking: "n / N" and "Abbrechen".
    QProgressBar* pbVolumeProgress = nullptr;
    PaintBox* pbCancelImport = nullptr;
    BRQClient::_BRQ_BUTTON btCancelImport;

protected:
    int LayoutIndicationEdits(int boxesBottom) override;
    void LayoutImageInfo() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildCheckBoxes();
    void SyncBoxesFromEdits();
    void BeginChecking();
    void EndChecking();
    void PlaceThumbnails();
    void PlaceProgress();
    void ImportFailed(int result);
    // The fields a checked volume fills, from its findings.
    void ApplyCheck(const TCheckDVTFileThread& check);
    // Before the volume is swapped in: fills the fields and makes the side
    // file's bytes, so both land as one; the fields as they were are kept in
    // case the swap fails.
    bool PrepareSideFile(const TCheckDVTFileThread& check, QString* path, QByteArray* bytes);
    struct FieldSnapshot {
        QString source;
        std::shared_ptr<const PixelBitmap> bitmap;
        std::optional<ImageParams> params;
        std::vector<std::pair<QPointer<QLineEdit>, std::pair<QString, QString>>> edits;
        std::vector<_BRQ_CHECKBOX_STRUCT> boxes;
        double date = 0;
        double dose = 0;
    };
    FieldSnapshot TakeFieldSnapshot() const;
    void RestoreFields(const FieldSnapshot& snapshot);
    void CopyIndicationsToItem();
    int WriteAfterCancel();
    void ShowHelpTopic(int topic, const QStringList& texts);

    QImage m_calcIcon;
    QImage m_screenshotIcon;
    TfmDosisCalc* m_dosisCalc = nullptr;
    VolumeImportJob* m_job = nullptr;
    bool m_checking = false;
    // Set while the side file of a checked volume is being made.
    bool m_preparingSideFile = false;
    std::optional<FieldSnapshot> m_fieldsBeforeImport;
    std::vector<bool> m_savedButtons;
    TBRQGDIPlusWrapper m_buttonPainter;
};
