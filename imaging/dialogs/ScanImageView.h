#pragma once

#include <QImage>
#include <QWidget>

// Shows one image fitted into the area (grown or shrunk, aspect kept, centred)
// on the dialog's grey.
class ScanImageView : public QWidget {
    Q_OBJECT
public:
    explicit ScanImageView(QWidget* parent = nullptr);

    void SetImage(const QImage& image);
    const QImage& Image() const { return m_image; }
    // Where the image is drawn at the current size (empty without an image).
    QRect ImageRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};
