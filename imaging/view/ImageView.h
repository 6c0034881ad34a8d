#pragma once

#include "foundation/core/HalfOpenRect.h"
#include "imaging/io/ImageParams.h"
#include "imaging/io/PixelBitmap.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRectF>

#include <cstdint>
#include <memory>
#include <optional>

// Shows one image: fitted into the view with its aspect kept and centred,
// stretched over the whole view, or at a zoom percentage with scroll bars.
// In selection mode the user drags a rectangle under the cross cursor; the
// selection is kept in image pixels and can be cropped to or removed.
//
// The view holds the image as a PixelBitmap (16-bit gray is shown by its high
// byte) and carries the image's parameters and DICOM tags alongside, so that
// a page stores them with the picture. It marks itself with the dynamic
// property "tervanSingleImageView", so the main window's wheel scrolling
// leaves it alone: the wheel zooms here.
//
// Painting never scales the whole picture: a large picture's display form and
// its smoothed copy for the current size are made on a worker and cached;
// until they arrive the view draws what it has (a coarse preview, or the copy
// of another size) with a plain transform. Small pictures are prepared at
// once, outside the paint event.
class ImageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class Scaling {
        Fit,     // shrink or enlarge into the view, aspect kept, centred
        Stretch, // fill the view, aspect not kept
        Zoom,    // Zoom() percent, scroll bars when larger than the view
    };
    enum class MouseMode {
        None,   // no interaction, default cursor
        Select, // rectangle selection under the cross cursor
    };

    explicit ImageView(QWidget* parent = nullptr);
    ~ImageView() override;

    void SetBitmap(const PixelBitmap& bitmap);
    void SetBitmap(PixelBitmap&& bitmap);
    // Shares the pixels (never changed while shared); null shows nothing.
    void SetBitmap(std::shared_ptr<const PixelBitmap> bitmap);
    // Alpha is dropped; an image above ImageLimits leaves the view empty.
    void SetImage(const QImage& image);
    // Removes image, parameters and selection.
    void Clear();
    bool IsEmpty() const { return m_bitmap->IsEmpty(); }
    const PixelBitmap& Bitmap() const { return *m_bitmap; }
    std::shared_ptr<const PixelBitmap> SharedBitmap() const { return m_bitmap; }
    // The image as shown (8-bit gray or RGB); null when empty. Made here when
    // the worker has not delivered it yet.
    QImage DisplayImage() const;

    // What painting did so far; for tests.
    struct PaintCounters {
        int smoothScales = 0;        // smoothed copies made (on a worker or, for small pictures, inline)
        int smoothScalesInPaint = 0; // of those, made inside a paint event
        int exactPaints = 0;         // paints from the copy made for the size shown
        int stopgapPaints = 0;       // paints of another size's copy or the preview, transformed
    };
    const PaintCounters& Counters() const { return m_counters; }
    // True while a worker prepares this picture for the view.
    bool IsPreparing() const { return m_jobSerial == m_serial && m_jobRunning; }
    // Pictures up to this many pixels are prepared inline.
    static constexpr std::int64_t kInlinePixels = 1 << 19;

    // Parameters and DICOM tags of the image shown; absent for a plain picture
    // that came without them.
    void SetParams(const ImageParams& params);
    void ClearParams();
    bool HasParams() const { return m_params.has_value(); }
    const ImageParams* Params() const { return m_params ? &*m_params : nullptr; }
    ImageParams* Params() { return m_params ? &*m_params : nullptr; }

    void SetScaling(Scaling scaling);
    Scaling GetScaling() const { return m_scaling; }
    // Switches to Scaling::Zoom at `percent` (clamped to 1..3200).
    void SetZoom(double percent);
    // The zoom in effect: the set percentage, or the fitted scale × 100.
    double Zoom() const;
    // Mouse wheel zooms at the mouse position (default on); `inverted` turns
    // the direction round.
    void SetWheelZoom(bool enabled, bool inverted = false);

    void SetBackgroundColor(const QColor& color);
    QColor BackgroundColor() const { return m_background; }

    // Where the image lies in viewport coordinates (empty without image).
    QRectF ImageRect() const;
    // Image pixel under a viewport point; may lie outside the image.
    QPoint ViewportToImage(const QPointF& point) const;

    void SetMouseMode(MouseMode mode);
    MouseMode GetMouseMode() const { return m_mouseMode; }

    // The selected rectangle in image pixels, hidden when there is none.
    HalfOpenRect Selection() const { return m_selection; }
    bool HasSelection() const { return !m_selection.IsHidden(); }
    // Clamped to the image; an empty result removes the selection.
    void SetSelection(const HalfOpenRect& selection);
    void RemoveSelection();
    // Keeps only the selected part of the image and removes the selection;
    // false (nothing changed) without a selection.
    bool CropToSelection();

signals:
    // A worker's result arrived and was taken (the view repaints).
    void PictureReady();
    void SelectionChanged(const HalfOpenRect& selection);
    void ZoomChanged(double percent);
    void ImageChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void ImageReplaced();
    double Scale() const;
    void UpdateScrollBars();
    void ZoomAt(double percent, const QPointF& anchor);
    void EmitZoomIfChanged();
    void UpdateSelectionFromDrag(const QPointF& point);
    bool IsSmall() const;
    // The size of the smoothed copy the current view needs; empty when the
    // picture is drawn from its display form as it is (enlarged).
    QSize WantedScaledSize() const;
    // Makes (small) or asks a worker for (large) what the view needs now.
    void Prepare();
    void PrepareLater();
    void MakePreview();

    std::shared_ptr<const PixelBitmap> m_bitmap;
    QImage m_display;
    QImage m_scaledCache;
    QImage m_preview;
    std::uint64_t m_serial = 0;
    std::uint64_t m_jobSerial = 0;
    bool m_jobRunning = false;
    bool m_jobFailed = false;
    bool m_prepareQueued = false;
    bool m_inPaint = false;
    PaintCounters m_counters;
    std::optional<ImageParams> m_params;
    Scaling m_scaling = Scaling::Fit;
    double m_zoom = 100.0;
    double m_lastReportedZoom = -1.0;
    bool m_wheelZoom = true;
    bool m_wheelInverted = false;
    QColor m_background { 0x4D, 0x4D, 0x4D };
    MouseMode m_mouseMode = MouseMode::None;
    HalfOpenRect m_selection;
    bool m_dragging = false;
    QPoint m_dragAnchor;
    QPoint m_dragStart;
};
