#pragma once

#include "foundation/ui/drawing/TBRQButtonsCollectionClass.h"
#include "foundation/ui/drawing/TBRQGDIPlusWrapper.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class ImageView;
class PaintBox;
class QPainter;
class QTimer;
class TCheckDVTFileThread;
class TfmBRQErrorHelp;
class ThumbList;
struct VolumeLayer;
class VolumeLayerLoader;

// Imports a DVT test volume through the volume check and hands a shown slice
// to the contrast or homogeneity page of the owner page's pair.
//
// "Importieren" or a drop starts the check, which copies and anonymises the
// series into a fresh folder under "work"; the copies are shown as
// thumbnails (decoded in the background) and removed again when the dialog
// closes or the next import starts. Closing stops a running check and waits
// for it, so no completion reaches a dialog that is gone.
class TfmBRQDVTKonstanzSelector : public QDialog {
    Q_OBJECT
public:
    // contrast: true for the contrast page, false for the homogeneity page.
    using LayerHandOver = std::function<void(bool contrast, const ImageView& slice)>;

    TfmBRQDVTKonstanzSelector(QWidget* owner, LayerHandOver handOver);
    ~TfmBRQDVTKonstanzSelector() override;

    // 1 when the check was started, 0 when the path was refused.
    int ImportDVTFile(const QString& path);

    // Completion of the check (UI thread).
    void OnCheckDone();
    // One file is shown frame by frame, several one thumbnail per file.
    void ShowSlices(const QStringList& files);

    bool IsChecking() const { return m_thread != nullptr; }
    QString LoadingCaption() const { return m_loadingCaption; }
    // The staging folder of the running or last successful check; empty when none.
    QString TargetFolder() const { return m_targetFolder; }
    // The file the last successful check reported as its source.
    QString ReportedSource() const { return m_reportedSource; }
    // True while a slice for a hand-over is being decoded.
    bool HandOverPending() const;

    void done(int result) override;

    // Handlers.
    void btImportClick();
    void btUseAsMTFClick();
    void btUseAsHomogenClick();
    void ThreadPaintTimerTimer();
    void pbImagePaint(QPainter& painter);
    void pbMenuPaint(QPainter& painter);
    void pbMenuMouseMove(const QPoint& pos);
    void pbMenuMouseUp(const QPoint& pos);
    // Where the menu buttons go (also before the first paint, for hit tests).
    void LayoutMenuButtons();

    PaintBox* pbMenu = nullptr;
    PaintBox* pbImage = nullptr;
    ThumbList* imgMain = nullptr;
    QTimer* ThreadPaintTimer = nullptr;
    TBRQButtonsCollectionClass Buttons;
    // "Abbrechen" at the menu's foot: closes the dialog, also while a check runs.
    BRQClient::_BRQ_BUTTON CancelButton;

    // Shows a filled error help: modal for a refused path, else without
    // blocking. Tests replace it.
    std::function<void(TfmBRQErrorHelp& help, bool modal)> ShowErrorHelp;
    // Called with each new check thread before it starts (tests slow it down).
    std::function<void(TCheckDVTFileThread& thread)> PrepareCheck;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    static bool IsAcceptedPath(const QString& path);
    QString NewTargetFolder() const;
    void StopCheck();
    void RemoveStagedCopies();
    void UseSlice(bool contrast);
    void OnLayerReady(int id, const VolumeLayer& layer);
    void ShowHelp(int topic, const QStringList& texts, bool modal);
    void LayoutControls();

    LayerHandOver m_handOver;
    std::unique_ptr<TCheckDVTFileThread> m_thread;
    QString m_targetFolder;
    QString m_loadingCaption;
    QString m_reportedSource;
    QWidget* m_pnMenu = nullptr;
    QWidget* m_pnImage = nullptr;
    VolumeLayerLoader* m_layers = nullptr;
    // Hand-overs on their way: request id -> contrast page (else homogeneity).
    std::map<int, bool> m_handOvers;
    TfmBRQErrorHelp* m_errorHelp = nullptr;
    TBRQGDIPlusWrapper m_wrapper;
};
