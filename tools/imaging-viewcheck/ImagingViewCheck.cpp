// Hand check of the image view and the thumbnail list: a 16-bit test image in
// the view, a 20-slice series (16-bit PNG files made here) in the list.
//   F fit   2 zoom 200 %   + / - zoom one step   S rectangle selection
//   N no mouse mode   C crop
//   imaging-viewcheck [--size=N]   an N x N picture in the view (default 1200 x 800)
// Every change is printed on standard output, so a run under Xvfb can be
// compared with its screenshots.
#include "imaging/io/ImagingLibrary.h"
#include "imaging/view/ImageView.h"
#include "imaging/view/ThumbList.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// 16-bit gray: a diagonal ramp with labelled squares drawn in its complement.
QImage TestImage16(int width, int height, const QString& label, int columns, int rows)
{
    // QPainter draws the frames and letters into this 8-bit mask, which later serves as a stencil,
    // so the 16-bit samples are computed directly and keep their full precision.
    QImage mask(width, height, QImage::Format_Grayscale8);
    mask.fill(0);
    {
        // The inner block ends the painter before the mask is read below; a paint device should
        // not be read while a painter is still active on it.
        QPainter painter(&mask);
        painter.setPen(QPen(Qt::white, 3));
        QFont font(QStringLiteral("Segoe UI"));
        // A third of the row height, but at least 10 pixels: 800 high with 4 rows gives 800 / 12 =
        // 66, a slice 192 high with one row gives 64.
        font.setPixelSize(std::max(10, height / (rows * 3)));
        painter.setFont(font);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                // Multiplying before dividing spreads the rounding over the grid. With 1200 pixels
                // and 6 columns, column 5 starts at 1000 and is 200 wide.
                const QRect cell(c * width / columns, r * height / rows, width / columns, height / rows);
                painter.drawRect(cell.adjusted(4, 4, -4, -4));
                // Without a label the cells are named like a chessboard, column letter then row
                // number: A1 to F4 on a 6 x 4 grid. A given label is repeated in all cells.
                const QString text = label.isEmpty() ? QStringLiteral("%1%2").arg(QChar('A' + c)).arg(r + 1) : label;
                painter.drawText(cell, Qt::AlignCenter, text);
            }
        }
    }
    QImage image(width, height, QImage::Format_Grayscale16);
    for (int y = 0; y < height; ++y) {
        // Rows can be padded, so the row address is fetched anew for each y instead of stepping
        // through one block.
        auto* line = reinterpret_cast<quint16*>(image.scanLine(y));
        const uchar* m = mask.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            // The two weights add up to 65535, so the sum fits 16 bits: the last pixel of 1200 x
            // 800 gets 39966 + 25503 = 65469.
            const quint16 ramp = quint16((quint64(x) * 40000 / width) + (quint64(y) * 25535 / height));
            // The threshold turns soft letter edges into a hard choice between the ramp and its
            // complement, so no blended values appear in the picture.
            line[x] = m[x] > 127 ? quint16(65535 - ramp) : ramp;
        }
    }
    return image;
}

// Shows the view, the list and a status line, and writes their joint state after a connected
// signal or a handled key. The child widgets belong to Qt's parent tree, so the raw pointers need
// no delete.
class CheckWindow : public QWidget {
public:
    // A side of 0 or less selects the 1200 x 800 picture; a positive one gives a square with a 6 x
    // 6 grid.
    CheckWindow(const QStringList& slices, int side)
    {
        setWindowTitle(QStringLiteral("imaging-viewcheck"));
        auto* layout = new QVBoxLayout(this);
        auto* row = new QHBoxLayout;
        m_view = new ImageView(this);
        m_view->SetBitmap(PixelBitmap::FromQImage(side > 0 ? TestImage16(side, side, QString(), 6, 6)
                                                            : TestImage16(1200, 800, QString(), 6, 4)));
        m_thumbs = new ThumbList(this);
        m_thumbs->setFixedWidth(300);
        m_thumbs->SetThumbnailSize(QSize(80, 60));
        m_thumbs->SetFiles(slices);
        row->addWidget(m_view, 1);
        row->addWidget(m_thumbs);
        layout->addLayout(row, 1);
        m_status = new QLabel(this);
        m_status->setTextFormat(Qt::PlainText);
        layout->addWidget(m_status);

        connect(m_view, &ImageView::ZoomChanged, this, [this] { Report(); });
        connect(m_view, &ImageView::SelectionChanged, this, [this] { Report(); });
        connect(m_view, &ImageView::ImageChanged, this, [this] { Report(); });
        connect(m_thumbs, &ThumbList::SelectionChanged, this, [this] { Report(); });
        // Counts finished thumbnails and reports when the count equals the length of the list, so
        // 20 slices give one line at the 20th signal instead of 20 lines.
        connect(m_thumbs, &ThumbList::ThumbnailReady, this, [this] {
            if (++m_ready == m_thumbs->Count())
                Report();
        });
        // The picture and the files were set before the signals were connected, so the starting
        // state has to be reported by hand.
        Report();
    }

protected:
    // Handled keys end in a report of their own, because a change of mouse mode has no signal
    // connected here. A key that also raises a signal can therefore print more than one line.
    void keyPressEvent(QKeyEvent* event) override
    {
        switch (event->key()) {
        case Qt::Key_F: m_view->SetScaling(ImageView::Scaling::Fit); break;
        case Qt::Key_2: m_view->SetZoom(200); break;
        // Plus and minus use the same factor and so undo each other: 200 becomes 250 and then 200
        // again.
        case Qt::Key_Plus: m_view->SetZoom(m_view->Zoom() * 1.25); break;
        case Qt::Key_Minus: m_view->SetZoom(m_view->Zoom() / 1.25); break;
        case Qt::Key_S: m_view->SetMouseMode(ImageView::MouseMode::Select); break;
        case Qt::Key_N: m_view->SetMouseMode(ImageView::MouseMode::None); break;
        case Qt::Key_C: m_view->CropToSelection(); break;
        default: QWidget::keyPressEvent(event); return;
        }
        Report();
    }

private:
    void Report()
    {
        const HalfOpenRect s = m_view->Selection();
        const QRectF r = m_view->ImageRect();
        // arg() fills the lowest-numbered marker that is left, so the calls must stay in the order
        // of the markers %1 to %12.
        const QString text =
            QStringLiteral("image %1x%2 at %3,%4 size %5x%6 | zoom %7 % | selection %8 | cursor %9 | "
                           "thumbs %10/%11 selected %12")
                .arg(m_view->Bitmap().Width())
                .arg(m_view->Bitmap().Height())
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height())
                .arg(m_view->Zoom(), 0, 'f', 1)
                .arg(m_view->HasSelection() ? QStringLiteral("%1,%2-%3,%4").arg(s.left).arg(s.top).arg(s.right).arg(s.bottom)
                                            : QStringLiteral("none"))
                .arg(m_view->viewport()->cursor().shape() == Qt::CrossCursor ? QStringLiteral("cross")
                                                                              : QStringLiteral("arrow"))
                .arg(m_ready)
                .arg(m_thumbs->Count())
                .arg(m_thumbs->SelectedIndex());
        m_status->setText(text);
        std::printf("%s\n", qPrintable(text));
        // Output to a file or pipe is buffered in blocks; the flush makes the line readable while
        // the window is still open.
        std::fflush(stdout);
    }

    ImageView* m_view = nullptr;
    ThumbList* m_thumbs = nullptr;
    QLabel* m_status = nullptr;
    // ThumbnailReady signals received so far; it is not reset, since the file list is set once.
    int m_ready = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ImagingLibrary::Initialise();
    // Declared before the window and so destroyed after it: the slice files exist for as long as
    // the list may read them, and are deleted on exit.
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    QStringList slices;
    for (int i = 1; i <= 20; ++i) {
        // Padding to two digits, slice01.png to slice20.png, makes the order by name equal the
        // order by number.
        const QString path = folder.filePath(QStringLiteral("slice%1.png").arg(i, 2, 10, QLatin1Char('0')));
        if (!TestImage16(256, 192, QString::number(i), 1, 1).save(path))
            return 1;
        slices.append(path);
    }
    // 0 stands for no --size argument. With several the last one counts; text that is not a number
    // reads as 0 and is raised to 16.
    int side = 0;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--size=", 7) == 0)
            side = std::clamp(std::atoi(argv[i] + 7), 16, 8000);
    CheckWindow window(slices, side);
    window.resize(1100, 700);
    window.show();
    return app.exec();
}
