#pragma once

#include "foundation/core/HalfOpenRect.h"
#include "foundation/ui/drawing/TPaintboxHelperClass.h"
#include "foundation/ui/drawing/TScreenshotBitmap.h"

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QString>

#include <functional>

// One step of a tutorial: a frameless modal overlay over the main window's
// client area showing its screenshot greyed, darkened and blurred outside
// one highlighted rectangle, a balloon with title and text beside it and a
// connector line. Any click goes on (the derived tutorial decides how).
// Escape closes like the window's close. Closing records the step as seen.
class TfmBluredTutorial : public QDialog {
    Q_OBJECT
public:
    explicit TfmBluredTutorial(QWidget* mainWindow);
    ~TfmBluredTutorial() override;

    // Seen record in "settings.ini", section "Tutorials", key = end step.
    // Without the file every tutorial counts as seen; step 0 never does.
    static bool IsTutorialSeen(int step);
    void SetTutorialSeen();

    // A rectangle in the control's coordinates, in the main window's.
    HalfOpenRect MapControlRect(const QWidget* control, const HalfOpenRect& rect) const;
    // Optionally captures the main window, prepares the background, covers it.
    void PlaceOverMainForm(QWidget* mainWindow, const HalfOpenRect& highlight, bool capture);
    void PrepareBackground(const HalfOpenRect& highlight);
    QPoint BalloonAnchor(int position) const;
    void ShowBalloon(const QString& title, const QString& text, bool connector, int position);

    using ClickHandler = std::function<void(TfmBluredTutorial* sender)>;
    ClickHandler OnBalloonClick;
    ClickHandler OnOutsideClick;
    ClickHandler OnHighlightClick;

    int BlurRadius = 2;
    bool ShowConnector = false;
    HalfOpenRect HighlightRect;
    HalfOpenRect BalloonRect;
    QString Title;
    QString Text;
    int BalloonPosition = 0;
    QPointer<QWidget> Target;
    int Step = 0;
    bool MarkSeenOnClose = true;
    bool FrameHighlight = true;
    TScreenshotBitmap Screenshot;
    QImage Background;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Every way of closing (last step, Escape, close box) ends here.
    void done(int result) override;

private:
    void RecordSeen();

    TPaintboxHelperClass m_balloonPainter;
    QPointer<QWidget> m_mainWindow;
    bool m_seenRecorded = false;
};
