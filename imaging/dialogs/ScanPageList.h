#pragma once

#include <QAbstractScrollArea>
#include <QImage>

#include <vector>

// The scanned pages as a column of thumbnails without texts; one page at most
// is selected. A click (on release) reports the page under the mouse, or -1
// beside the thumbnails.
class ScanPageList : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ScanPageList(QWidget* parent = nullptr);

    void Append(const QImage& page);
    void Replace(int index, const QImage& page);
    int Count() const { return int(m_thumbs.size()); }

    int Selected() const { return m_selected; }
    // -1 deselects.
    void SetSelected(int index);

    // Scrolls so that the page's thumbnail is in sight.
    void EnsureVisible(int index);

    // The page at a viewport point, or -1.
    int IndexAt(const QPoint& point) const;
    // A page's thumbnail rectangle in viewport coordinates.
    QRect ThumbRect(int index) const;
    const QImage& Thumbnail(int index) const { return m_thumbs.at(std::size_t(index)); }

signals:
    void clicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage MakeThumb(const QImage& page) const;
    int ContentHeight() const;
    void UpdateScrollRange();

    std::vector<QImage> m_thumbs;
    int m_selected = -1;
};
