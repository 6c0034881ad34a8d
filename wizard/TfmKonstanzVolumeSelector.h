#pragma once

#include "foundation/ui/drawing/TBRQButtonsCollectionClass.h"
#include "foundation/ui/drawing/TBRQGDIPlusWrapper.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <map>

class ImageView;
class PaintBox;
class QPainter;
class TfmBRQErrorHelp;
class ThumbList;
struct VolumeLayer;
class VolumeLayerLoader;

// Picks a contrast and a homogeneity layer out of a test volume. After OK a
// view whose bitmap is wider than 2 pixels holds the chosen layer and its tags.
//
// The slices are thumbnails decoded in the background as they come into
// view; only the scaled thumbnails are kept. A taken layer is decoded in full,
// also in the background, and OK shows only while both views hold a layer and
// no layer is on its way.
class TfmKonstanzVolumeSelector : public QDialog {
    Q_OBJECT
public:
    explicit TfmKonstanzVolumeSelector(QWidget* owner);
    ~TfmKonstanzVolumeSelector() override;

    // Reads the file's DICOM header only; false (and an empty list) when it
    // cannot be read. The thumbnails are listed once the dialog has painted,
    // so its first paint never waits behind a decode; each frame is read when
    // its thumbnail comes into view, the rest after them in the background.
    bool LoadVolume(const QString& path, int testType);
    int TestType() const { return m_testType; }
    // Frames of the loaded volume (0 when none).
    int FrameCount() const { return m_frameCount; }

    // Copies the selected slice into the view; without a selection a notice
    // asks for one and nothing changes.
    void TakeSelectedLayer(ImageView* view);
    // The view a double-click on a slice fills.
    ImageView* DoubleClickTarget() const { return m_doubleClickTarget; }
    // True while a taken layer is still being decoded.
    bool LayerPending() const;

    // 1 OK, 2 cancel (also Esc and closing the window).
    void done(int result) override;
    void reject() override;

    ImageView* imgKontrast = nullptr;
    ImageView* imgHomogen = nullptr;
    ThumbList* imgMain = nullptr;
    PaintBox* pbTop = nullptr;
    PaintBox* pbRight = nullptr;
    PaintBox* pbBottom = nullptr;
    QWidget* pnRight = nullptr;

    TBRQButtonsCollectionClass RightButtons;
    TBRQButtonsCollectionClass BottomButtons;

    // Shows a filled error help (a layer that could not be decoded); tests replace it.
    std::function<void(TfmBRQErrorHelp& help)> ShowErrorHelp;

    // Painting and input.
    void pbTopPaint(QPainter& painter);
    void pbRightPaint(QPainter& painter);
    void pbRightMouseMove(const QPoint& pos);
    void pbRightMouseUp(const QPoint& pos);
    void pbBottomPaint(QPainter& painter);
    void pbBottomMouseMove(const QPoint& pos);
    void pbBottomMouseUp(const QPoint& pos);
    void imgMainResize(int clientHeight);
    void imgMainDblClick();

    // Where the buttons go (also before the first paint, for hit tests).
    void LayoutButtons();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LayoutControls();
    void ListPendingVolume();
    void OnLayerReady(int id, const VolumeLayer& layer);
    void UpdateOkButton();
    static bool HoldsLayer(const ImageView* view);

    int m_testType = 0;
    int m_frameCount = 0;
    QString m_pendingVolume;
    bool m_painted = false;
    ImageView* m_doubleClickTarget = nullptr;
    VolumeLayerLoader* m_layers = nullptr;
    // The newest request for each view; older results are dropped.
    std::map<ImageView*, int> m_requests;
    TfmBRQErrorHelp* m_errorHelp = nullptr;
    TBRQGDIPlusWrapper m_wrapper;
};
