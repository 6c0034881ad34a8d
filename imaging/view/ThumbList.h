#pragma once

#include "imaging/io/DecoderClient.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <vector>

// A grid of thumbnails, left to right and top to bottom, with a vertical
// scroll bar: one per file of a list, one per frame of a multi-frame file, or
// one per given image. Thumbnails are decoded on demand, the visible ones
// first and the rest in order after them, by a pool of worker threads that
// touch no widget: each decoded QImage comes back to the list by a queued
// call. A click selects one thumbnail (framed) and a click beside them
// deselects; SelectionChanged tells which.
class ThumbList : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ThumbList(QWidget* parent = nullptr);
    // Stops the decoders and waits for the running ones.
    ~ThumbList() override;

    // One thumbnail per file (its first frame), in list order.
    void SetFiles(const QStringList& paths);
    // One thumbnail per frame of `path`; with frameCount below 1 the count is
    // read from the file's DICOM header (1 for other files) on a worker, and
    // the thumbnails follow (FramesCounted).
    void SetFileFrames(const QString& path, int frameCount = 0);
    // One thumbnail per image (scaled by the workers like decoded ones).
    void SetImages(const QList<QImage>& images);
    void Clear();

    int Count() const { return int(m_items.size()); }
    QString FileName(int index) const;
    int Frame(int index) const;

    // Size of a thumbnail at zoom 100 (default 160 × 120).
    void SetThumbnailSize(const QSize& size);
    QSize ThumbnailSize() const { return m_thumbSize; }
    // Percent of the thumbnail size, 10..800.
    void SetZoom(int percent);
    int Zoom() const { return m_zoom; }
    // The box one thumbnail is fitted into at the current zoom.
    QSize ThumbnailBox() const;

    void SetBackgroundColor(const QColor& color);
    void SetSelectionColor(const QColor& color);

    // Threads decoding at once (at least 1; default half the cores, at most 4).
    // Decodes finish in the order they were asked for only with one thread.
    void SetDecodeThreads(int count);

    // -1 for none. Setting it does not emit SelectionChanged.
    void SetSelectedIndex(int index);
    int SelectedIndex() const { return m_selected; }

    // The decoded thumbnail (null while not decoded or when decoding failed).
    QImage Thumbnail(int index) const;
    bool IsDecoded(int index) const;
    bool DecodeFailed(int index) const;

    // Where a thumbnail's cell lies in viewport coordinates; -1 outside every cell.
    QRect ItemRect(int index) const;
    int IndexAt(const QPoint& viewportPoint) const;
    void EnsureVisible(int index);

signals:
    void SelectionChanged(int index);
    void ThumbnailReady(int index);
    // The frames of SetFileFrames were counted and their thumbnails listed.
    void FramesCounted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Item {
        QString path;  // empty for a given image
        int frame = 0;
        QImage source; // a given image
        QImage thumbnail;
        QSize decodedBox;
        bool requested = false;
        bool failed = false;
    };

    void Reset();
    void Relayout();
    int Columns() const;
    QSize CellSize() const;
    bool NeedsDecode(const Item& item) const;
    void ScheduleDecodes();
    void Request(int index);
    void OnDecoded(int generation, int index, const QImage& image, bool ok, const QSize& box);

    std::vector<Item> m_items;
    QSize m_thumbSize { 160, 120 };
    int m_zoom = 100;
    int m_selected = -1;
    QColor m_background { 0x4D, 0x4D, 0x4D };
    QColor m_selectionColor { 0x3D, 0xAE, 0xE9 };
    QThreadPool m_pool;
    int m_generation = 0;
    int m_inFlight = 0;
    std::shared_ptr<std::atomic_bool> m_cancel;
    // The pictures shown now are one import: their decoder helpers serve no other.
    std::shared_ptr<DecoderClient::Import> m_import;
};
