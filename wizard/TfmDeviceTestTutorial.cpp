/*
 * Walks the user through a device page by laying an overlay with a balloon and a highlight over
 * the main window, one step per click. ShowStep stores the step and the frame, looks up the text
 * in StepBalloon and the area in StepHighlight, and hands both to the base class. NextStep reads
 * that stored state, so ShowStep has to run first. The step numbers form two separate runs, 9 to
 * 13 and 14 to 17, and IsLastStep keeps one from flowing into the other.
 */
#include "wizard/TfmDeviceTestTutorial.h"

#include "foundation/ui/tutorial/TutorialControlRect.h"
#include "wizard/IDeviceTutorialTarget.h"

#include <QWidget>

// Both the parent and the stored main window are the top-level window around the owner, since
// highlights are computed in its coordinates. A null owner leaves both null.
TfmDeviceTestTutorial::TfmDeviceTestTutorial(QWidget* owner)
    : TfmBluredTutorial(owner ? owner->window() : nullptr), m_mainWindow(owner ? owner->window() : nullptr)
{
    setObjectName(QStringLiteral("fmDeviceTestTutorial"));
    // Clicks on the balloon, outside it and on the highlight share one handler, so there is no
    // click that goes back or cancels.
    const ClickHandler next = [this](TfmBluredTutorial*) { NextStep(); };
    OnBalloonClick = next;
    OnOutsideClick = next;
    OnHighlightClick = next;
}

// The table also defines which steps exist: an empty result makes ShowStep clear the balloon and
// NextStep close the tutorial. A new step therefore needs an entry here, and one in StepHighlight
// if it should point at something. The last value of each entry is the position passed on to
// ShowBalloon.
std::optional<TfmDeviceTestTutorial::StepInfo> TfmDeviceTestTutorial::StepBalloon(int step)
{
    const QString tabs = QStringLiteral("Navigieren Sie hier zwischen den einzelnen Unterkategorien.");
    switch (step) {
    case 9:
        return StepInfo{QStringLiteral("Prüfrubriken"),
                        QStringLiteral("Navigieren Sie hier zwischen den Prüfrubriken.\n"
                                       "Die Rubriken sind alle ähnlich aufgebaut.\n"
                                       "Links navigieren sie, mittig finden Sie das Dokument, oder Bildobjekt.\n"
                                       "In der Zusammenfassung finden Sie eine Übersicht."),
                        7};
    case 10:
    case 15:
        return StepInfo{QStringLiteral("Navigation"), tabs, 5};
    case 11:
        return StepInfo{QStringLiteral("Hauptbereich"),
                        QStringLiteral("Hier wird Ihr Abnahmedokument, bzw. Ihr Bildobjekt angezeigt.\n"
                                       "Verwenden Sie ihr Mausrad zum Zoomen.\n"
                                       "Kontrollieren Sie hier, ob Sie das richtige Objekt an in der richtigen "
                                       "Rubrik eingefügt haben."),
                        2};
    case 12:
        return StepInfo{QStringLiteral("Menubuttons"),
                        QStringLiteral("Hier finden Sie verschiedene Werkzeuge, um Ihr Prüfobjekt zu bearbeiten, "
                                       "oder zu importieren.\n"
                                       "Fahren Sie mit der Maus über die einzelnen Buttons, um weitere Infos zu "
                                       "finden."),
                        6};
    case 13:
        return StepInfo{QStringLiteral("Bildinformationen"),
                        QStringLiteral("Hier werden Sie gebeten weitere Informationen zum Objekt zu vergeben.\n"
                                       "Bitte geben Sie je nach Eingabefeld die entsprechenden Daten ein.\n"
                                       "Das Programm unterstützt Sie bei der Eingabe."),
                        6};
    case 14:
        return StepInfo{QStringLiteral("Gerätekonstanz"),
                        QStringLiteral("In diesem Reiter laden Sie alle Konstanzaufnahmen und dazugehörige "
                                       "Prüfberichte für das ausgewählte Gerät hoch.\n"
                                       "Achten Sie auf weitere Hinweise und Erklärungen über dem hellgrauen "
                                       "Vorschaufeld sowie rechts neben dem Scroll-Balken.\n"
                                       "Während der Bearbeitung können wichtige Hinweise in roter Schrift "
                                       "erscheinen."),
                        7};
    case 16:
        return StepInfo{QStringLiteral("Abnahmedokument"),
                        QStringLiteral("Hier wird ihr Konstanzdokument angezeigt.\n"
                                       "Verwenden Sie ihr Mausrad zum Zoomen."),
                        2};
    case 17:
        return StepInfo{QStringLiteral("Datum der Konstanzprüfung"),
                        QStringLiteral("Geben Sie hier das Datum der Anfertigung der Konstanzprüfung des "
                                       "jeweiligen Gerätes und der zugehörigen Datei ein. Es wird das Datum der "
                                       "letzten Änderung des Dokumentes automatisch erkannt. Falls die Datei "
                                       "nicht verändert wurde, stimmt dies meist mit dem tatsächlichen "
                                       "Abnahmedatum überein.\n"
                                       "Alternativ entnehmen Sie das korrekte Datum dem Dokument."),
                        6};
    default:
        return std::nullopt;
    }
}

// Steps of the two runs that explain the same area share a case, for example 11 and 16 for the
// image area. An empty result is a normal outcome, which ShowStep answers by centring the balloon.
std::optional<HalfOpenRect> TfmDeviceTestTutorial::StepHighlight(const QWidget* mainWindow,
                                                                 const IDeviceTutorialTarget& target, int step)
{
    switch (step) {
    case 9:
    case 14:
        return VisibleControlRect(mainWindow, target.TutorialMenuArea());
    case 10:
    case 15:
        return VisibleControlRect(mainWindow, target.TutorialTabStrip());
    case 11:
    case 16:
        return VisibleControlRect(mainWindow, target.TutorialImageArea());
    case 12: {
        // The tool buttons stand at the image area's right edge.
        const QWidget* image = target.TutorialImageArea();
        const HalfOpenRect bar = target.TutorialButtonBarRect();
        if (!image || bar.IsHidden())
            return std::nullopt;
        // Just the top and bottom come from the button bar; left and right are measured from the
        // image's right edge. With an image 800 wide the strip runs from 740 to 794, so it is 54
        // wide and leaves 6 free at the edge.
        return VisibleControlRect(mainWindow, image,
                                  HalfOpenRect(image->width() - 60, bar.top, image->width() - 6, bar.bottom));
    }
    case 13:
    case 17:
        return VisibleControlRect(mainWindow, target.TutorialInfoArea());
    default:
        return std::nullopt;
    }
}

void TfmDeviceTestTutorial::ShowStep(QWidget* deviceFrame, int step, bool capture)
{
    Step = step;
    Target = deviceFrame;
    const std::optional<StepInfo> balloon = StepBalloon(step);
    // The cast gives null for a null frame and for one that does not implement the interface; the
    // step then still shows its balloon, without a highlight.
    const auto* target = dynamic_cast<const IDeviceTutorialTarget*>(deviceFrame);
    std::optional<HalfOpenRect> highlight;
    if (balloon && target)
        highlight = StepHighlight(m_mainWindow, *target, step);
    // This empty rectangle at the origin stays in use when the step has no balloon or the main
    // window is gone.
    HalfOpenRect rect(0, 0, 0, 0);
    if (highlight) {
        rect = *highlight;
    } else if (balloon && m_mainWindow) {
        // Nothing to point at: the balloon stands in the middle of the window.
        const int x = m_mainWindow->width() / 2;
        const int y = m_mainWindow->height() / 2;
        // A rectangle without extent gives the balloon an anchor but highlights nothing: a 1280 x
        // 720 window yields (640, 360, 640, 360).
        rect = HalfOpenRect(x, y, x, y);
    }
    PlaceOverMainForm(m_mainWindow, rect, capture);
    if (balloon) {
        // The third argument tells the base whether there is a highlighted control the balloon
        // belongs to.
        ShowBalloon(balloon->title, balloon->text, highlight.has_value(), balloon->position);
    } else {
        // Without this reset the previous step's title and text would remain on the overlay under
        // the new step number.
        Title.clear();
        Text.clear();
        ShowConnector = false;
        update();
    }
}

bool TfmDeviceTestTutorial::IsLastStep() const
{
    // Step 13 has to be named although step 14 exists in the tables, or a click there would carry
    // on into the constancy sheet. The constant LastStep covers just the first run, so it cannot
    // replace this test.
    return Step == 13 || Step == 17;
}

void TfmDeviceTestTutorial::NextStep()
{
    // A step outside the tables has nothing after it either.
    if (IsLastStep() || !StepBalloon(Step)) {
        // Accepting ends the dialog, and the return keeps the step from being advanced afterwards.
        accept();
        return;
    }
    // The frame remembered by the previous ShowStep is reused, so the highlight is worked out
    // afresh from its current layout. From step 9, for instance, this shows step 10 and moves from
    // the menu area to the tab strip.
    ShowStep(Target, Step + 1, false);
    update();
}
