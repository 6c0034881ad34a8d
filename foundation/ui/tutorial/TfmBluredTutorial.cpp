/*
 * Shows a modal tutorial step as a frameless dialog lying exactly over the main window, painted
 * with a processed picture of it. PlaceOverMainForm comes first: it takes the picture, stores the
 * highlight and sets the dialog's size. ShowBalloon then measures and places the text from that
 * highlight and size, and paintEvent draws the stored results. Mouse releases are passed to the
 * handler for the area hit, and closing the dialog can record the step as seen.
 */
#include "foundation/ui/tutorial/TfmBluredTutorial.h"

#include "foundation/settings/ClientSettingsIni.h"
#include "foundation/ui/tutorial/TutorialGeometry.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {
const QString Section = QStringLiteral("Tutorials");
}

TfmBluredTutorial::TfmBluredTutorial(QWidget* mainWindow)
    : QDialog(mainWindow, Qt::FramelessWindowHint | Qt::Dialog), m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("fmBluredTutorial"));
    setModal(true);
    // Without tracking, mouseMoveEvent would run only while a button is held and the cursor would
    // not follow the balloon.
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent has to cover the whole dialog itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFont(QFont(QStringLiteral("Segoe UI")));
}

TfmBluredTutorial::~TfmBluredTutorial() = default;

bool TfmBluredTutorial::IsTutorialSeen(int step)
{
    // Step 0 never counts as seen, whatever is stored.
    if (step == 0)
        return false;
    // Without a settings file every other step counts as seen; with one, a step that has no entry
    // counts as unseen.
    if (!ClientSettingsIni::Exists())
        return true;
    return ClientSettingsIni::ReadBool(Section, QString::number(step), false);
}

void TfmBluredTutorial::SetTutorialSeen()
{
    ClientSettingsIni::WriteBool(Section, QString::number(Step), true);
}

HalfOpenRect TfmBluredTutorial::MapControlRect(const QWidget* control, const HalfOpenRect& rect) const
{
    if (!control || rect.IsHidden())
        return rect;
    QWidget* main = m_mainWindow;
    if (!main || (control != main && !main->isAncestorOf(control)))
        return rect;
    // Only the corner is mapped and the size is kept. For a control at (200, 50) in the main
    // window, (10, 10, 60, 30) becomes (210, 60, 260, 80).
    const QPoint topLeft = control->mapTo(main, QPoint(rect.left, rect.top));
    return HalfOpenRect(topLeft.x(), topLeft.y(), topLeft.x() + rect.Width(), topLeft.y() + rect.Height());
}

void TfmBluredTutorial::PlaceOverMainForm(QWidget* mainWindow, const HalfOpenRect& highlight, bool capture)
{
    if (mainWindow)
        m_mainWindow = mainWindow;
    // Full colour: the palette picture of CaptureWindow dithers the highlight.
    if (capture && m_mainWindow)
        static_cast<QImage&>(Screenshot) = m_mainWindow->grab().toImage();
    PrepareBackground(highlight);
    if (m_mainWindow)
        setGeometry(QRect(m_mainWindow->mapToGlobal(QPoint(0, 0)), m_mainWindow->size()));
}

void TfmBluredTutorial::PrepareBackground(const HalfOpenRect& highlight)
{
    HighlightRect = highlight;
    if (Screenshot.isNull()) {
        Background = QImage();
        return;
    }
    // The grab is in device pixels; the highlight in logical ones.
    const double ratio = Screenshot.devicePixelRatio() > 0 ? Screenshot.devicePixelRatio() : 1.0;
    HalfOpenRect pixels = highlight;
    // Rounds outward so that partly covered pixels belong to the highlight: at ratio 1.5, left 11
    // becomes 16 and right 21 becomes 32.
    if (!highlight.IsHidden())
        pixels = HalfOpenRect(int(std::floor(highlight.left * ratio)), int(std::floor(highlight.top * ratio)),
                              int(std::ceil(highlight.right * ratio)), int(std::ceil(highlight.bottom * ratio)));
    Background = TutorialGeometry::ProcessBackground(Screenshot, pixels, BlurRadius);
    // Gives the picture its logical size again, so that paintEvent can draw it at (0, 0) without
    // scaling.
    Background.setDevicePixelRatio(ratio);
    update();
}

QPoint TfmBluredTutorial::BalloonAnchor(int position) const
{
    return TutorialGeometry::BalloonAnchor(HighlightRect, position);
}

void TfmBluredTutorial::ShowBalloon(const QString& title, const QString& text, bool connector, int position)
{
    const QPoint anchor = BalloonAnchor(position);
    // Provisional size: the width of 500 is the wrap width for measuring, and the height is
    // replaced by the measured one.
    BalloonRect = HalfOpenRect(anchor.x(), anchor.y(), anchor.x() + 500, anchor.y() + 500);
    // Measuring needs an active painter, and outside paintEvent there is none for the dialog.
    QImage scratch(1, 1, QImage::Format_RGB32);
    {
        QPainter painter(&scratch);
        // DrawCaption keeps the painter's font family, so this one must match the font in
        // paintEvent or the text will not fit the measured box.
        painter.setFont(font());
        m_balloonPainter.DrawCaption(&painter, title, text, BalloonRect, 0x4D4D4D, true);
    }
    BalloonRect = TutorialGeometry::PlaceBalloon(HighlightRect, position, QSize(BalloonRect.Width(), BalloonRect.Height()));
    // A highlight near the window's edge must not push its text out of sight.
    BalloonRect = TutorialGeometry::KeepInside(BalloonRect, HalfOpenRect(0, 0, width(), height()), 8);
    Title = title;
    Text = text;
    ShowConnector = connector;
    BalloonPosition = position;
    update();
}

void TfmBluredTutorial::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(QFont(QStringLiteral("Segoe UI")));
    painter.fillRect(rect(), QColor(0x33, 0x33, 0x33));
    if (!Background.isNull())
        painter.drawImage(QPoint(0, 0), Background);
    if (FrameHighlight && !HighlightRect.IsHidden() && !HighlightRect.IsEmpty()) {
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(Qt::NoBrush);
        // A one-pixel outline covers one pixel more than the given size. For left 10 and right 110
        // the width passed is 99, so the frame ends on pixel 109, inside the highlight.
        painter.drawRect(QRect(HighlightRect.left, HighlightRect.top, HighlightRect.Width() - 1, HighlightRect.Height() - 1));
    }
    // Without any text there is no balloon, and so no connector either.
    if (Title.isEmpty() && Text.isEmpty())
        return;
    // When drawing, DrawCaption does not change BalloonRect, so the mouse handlers test the same
    // area that is painted.
    m_balloonPainter.DrawCaption(&painter, Title, Text, BalloonRect, 0x4D4D4D, false);
    // A balloon pushed over its highlight has nothing to connect.
    const bool overlaps = !HighlightRect.IsEmpty() && BalloonRect.left < HighlightRect.right
        && HighlightRect.left < BalloonRect.right && BalloonRect.top < HighlightRect.bottom
        && HighlightRect.top < BalloonRect.bottom;
    if (ShowConnector && !overlaps) {
        painter.setPen(QPen(Qt::white, 1));
        painter.drawLine(TutorialGeometry::ConnectorLine(BalloonRect, HighlightRect, BalloonPosition));
    }
}

void TfmBluredTutorial::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    setCursor(BalloonRect.Contains(p.x(), p.y()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TfmBluredTutorial::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // The handler may close and delete nothing of ours; copy it first anyway.
    ClickHandler handler;
    // The balloon is tested first and wins where it lies over the highlight.
    if (BalloonRect.Contains(p.x(), p.y()))
        handler = OnBalloonClick;
    else if (HighlightRect.Contains(p.x(), p.y()))
        handler = OnHighlightClick;
    else
        handler = OnOutsideClick;
    // With no handler set the click has no effect; the dialog does not close by itself.
    if (handler)
        handler(this);
}

void TfmBluredTutorial::RecordSeen()
{
    // The flag limits the write to once per dialog object, even if done runs again.
    if (MarkSeenOnClose && !m_seenRecorded) {
        m_seenRecorded = true;
        SetTutorialSeen();
    }
}

void TfmBluredTutorial::done(int result)
{
    // QDialog's accept and reject both end here. Recording comes first, so code reacting to the
    // finished signal already finds the step seen.
    RecordSeen();
    QDialog::done(result);
}
