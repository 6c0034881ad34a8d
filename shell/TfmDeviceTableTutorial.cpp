/*
 * Walks the user through the overview screen one step at a time, each step pairing a fixed German
 * text with a rectangle worked out from the live controls. ShowStep stores the step number and
 * target in the inherited Step and Target, looks up text and rectangle, and hands both to the base
 * class. A click then leads to NextStep, which reads those two values to show the following step
 * or to close. ShowStep therefore has to run once before the first click. The lookup functions are
 * static and keep no state, so they can be called without a tutorial window.
 */
#include "shell/TfmDeviceTableTutorial.h"

#include "shell/TfmBRQClientMain.h"
#include "shell/TfrmBRQDevicesOverviewTable.h"
#include "shell/TfrmBRQMainNavigation.h"

#include "foundation/ui/tutorial/TutorialControlRect.h"

// The owner goes to the base class and is also kept in a QPointer, which turns null when the main
// window is deleted. That is why ShowStep tests m_owner before using it.
TfmDeviceTableTutorial::TfmDeviceTableTutorial(TfmBRQClientMain* owner)
    : TfmBluredTutorial(owner), m_owner(owner)
{
    setObjectName(QStringLiteral("fmDeviceTableTutorial"));
    // One handler serves the balloon, the highlight and the area outside, so where the user clicks
    // makes no difference. It ignores its argument because it works on the captured object.
    const ClickHandler next = [this](TfmBluredTutorial*) { NextStep(); };
    OnBalloonClick = next;
    OnOutsideClick = next;
    OnHighlightClick = next;
}

// The step numbers here must match those in StepHighlight, since ShowStep combines the two results
// by number alone. An added step needs a case in both switches and a higher LastStep, otherwise
// NextStep closes before reaching it.
std::optional<TfmDeviceTableTutorial::StepInfo> TfmDeviceTableTutorial::StepBalloon(int step)
{
    switch (step) {
    case 1:
        return StepInfo{QStringLiteral("Navigation"),
                        QStringLiteral("Klicken Sie auf ein Gerät, um dessen Daten anzuzeigen.\n"
                                       "Klicken Sie auf Home, um zur Übersicht zurückzukehren."),
                        3};
    case 2:
        return StepInfo{QStringLiteral("Hilfe"),
                        QStringLiteral("Benötigen Sie Hilfe / kleines Briefsymbol – Sollten sich beim Bearbeiten "
                                       "noch Fragen ergeben oder etwas unklar sein, können Sie sich hier direkt "
                                       "an die Zahnärztliche Stelle und Ihre zuständige Sachbearbeiterin, bzw. "
                                       "Ihren zuständigen Sachbearbeiter wenden."),
                        6};
    case 3:
        return StepInfo{QStringLiteral("Logout"),
                        QStringLiteral("Klicken Sie hier, um sich auszuloggen.\n"
                                       "Beim nächsten Start müssen Sie Ihre Logindaten wieder eingeben.\n"
                                       "Beenden Sie das Programm ohne Logout, müssen Sie Ihre Daten beim nächsten "
                                       "Start nicht neu eingeben."),
                        2};
    case 4:
        return StepInfo{QStringLiteral("Status"),
                        QStringLiteral("Der Status zeigt Ihnen, wie weit die Bearbeitung für alle Geräte ist.\n"
                                       "Ist der Balken grün, sind die Daten vollständig.\n"
                                       "Ist er gelb, fehlen noch Daten."),
                        1};
    case 5:
        return StepInfo{QStringLiteral("Geräteübersicht"),
                        QStringLiteral("Hier sehen Sie alle Ihre Geräte in der Übersicht.\n"
                                       "Kombigeräte werden mit ihrer jeweiligen Aufnahmefunktion mehrfach "
                                       "aufgelistet.\n"
                                       "\n"
                                       "Sie können auf den Spaltentitel klicken, um die Sortierung zu ändern."),
                        1};
    case 6:
        return StepInfo{QStringLiteral("Status"),
                        QStringLiteral("Hier sehen Sie, wie weit die Bearbeitung für jedes Gerät ist.\n"
                                       "Ist der Balken grün, sind die Daten vollständig und bereit zum Senden an "
                                       "die Zahnärztliche Stelle.\n"
                                       "Ist er gelb, fehlen noch Daten. Klicken Sie auf den Balken, um direkt zum "
                                       "ersten fehlenden Schritt zu gelangen.\n"
                                       "Im Reiter 'Zusammenfassung' des Gerätes finden Sie eine Übersicht der "
                                       "fehlenden Daten, die Sie als Arbeitsliste nutzen können."),
                        2};
    case 7:
        return StepInfo{QStringLiteral("Geräteanmeldung"),
                        QStringLiteral("Falls ein Röntgengerät Ihrer Praxis nicht aufgelistet ist, können Sie hier "
                                       "eine Vorlage generieren.\n"
                                       "Diese Datei können Sie nach Bearbeitung auf Ihrem PC zwischenspeichern und "
                                       "Ihrer zuständigen Sachbearbeiterin, bzw. Ihren zuständigen Sachbearbeiter "
                                       "per E-Mail (über das kleine Briefsymbol) zukommen lassen."),
                        6};
    case 8:
        return StepInfo{QStringLiteral("Tutorial"), QStringLiteral("Klicken Sie hier, um das Tutorial neu starten."), 7};
    default:
        return std::nullopt;
    }
}

// Steps 1, 2 and 8 point into the navigation and give nothing when it is null; the others need
// only the table.
std::optional<HalfOpenRect> TfmDeviceTableTutorial::StepHighlight(const QWidget* mainWindow,
                                                                  const TfrmBRQMainNavigation* navigation,
                                                                  const TfrmBRQDevicesOverviewTable& table, int step)
{
    const HalfOpenRect tableRect = table.TableRect();
    const HalfOpenRect header = table.HeaderRect();
    switch (step) {
    case 1:
        return navigation ? VisibleControlRect(mainWindow, navigation->pbClient()) : std::nullopt;
    case 2:
        return navigation ? VisibleControlRect(mainWindow, navigation->pbBottom()) : std::nullopt;
    case 3:
        return VisibleControlRect(mainWindow, table.pbTop(), table.LogoutButton().Rect, 4);
    case 4:
        return VisibleControlRect(mainWindow, table.pbClient(), table.SummaryRect());
    case 5:
        // Joins header and rows into one area. With a header of (0, 0, 600, 30) and a table ending
        // at 400, the result is (0, 0, 600, 400).
        return VisibleControlRect(mainWindow, table.pbClient(),
                                  HalfOpenRect(header.left, header.top, header.right, tableRect.bottom));
    case 6: {
        const std::optional<HalfOpenRect> column = LastColumnRect(tableRect, header, table.HeadCols().size());
        return column ? VisibleControlRect(mainWindow, table.pbClient(), *column, 4) : std::nullopt;
    }
    case 7:
        return VisibleControlRect(mainWindow, table.pbRegisterNew());
    case 8:
        return navigation ? VisibleControlRect(mainWindow, navigation->pbTop(), navigation->HelpButton().Rect)
                          : std::nullopt;
    default:
        return std::nullopt;
    }
}

std::optional<HalfOpenRect> TfmDeviceTableTutorial::LastColumnRect(const HalfOpenRect& table,
                                                                    const HalfOpenRect& header, size_t columns)
{
    // Before the table has columns there is none to show.
    if (columns == 0 || table.IsEmpty())
        return std::nullopt;
    // Whole-number division, with the check above ruling out a zero divisor. A table from 10 to
    // 1013 with 5 columns gives 1003 / 5 = 200, so the column runs from 813 to 1013. Measuring
    // from the right edge keeps the column flush with it; the 3 pixels left over stay on the left.
    const int width = int(unsigned(table.Width()) / unsigned(columns));
    return HalfOpenRect(table.right - width, header.top, table.right, table.bottom);
}

void TfmDeviceTableTutorial::ShowStep(QWidget* target, int step, bool capture)
{
    // Both values are stored before the target's type is checked, so they change even when the
    // call returns early.
    Step = step;
    Target = target;
    auto* table = dynamic_cast<TfrmBRQDevicesOverviewTable*>(target);
    if (!table)
        return;
    // Null when the owner is gone or its navigation is another implementation of the interface;
    // the steps that need it then fall back to the middle of the window.
    const auto* navigation =
        m_owner ? dynamic_cast<const TfrmBRQMainNavigation*>(m_owner->Navigation()) : nullptr;
    const std::optional<StepInfo> balloon = StepBalloon(step);
    std::optional<HalfOpenRect> highlight;
    if (balloon)
        highlight = StepHighlight(m_owner, navigation, *table, step);
    HalfOpenRect rect(0, 0, 0, 0);
    if (highlight) {
        rect = *highlight;
    } else if (balloon && m_owner) {
        // Nothing to point at: the balloon stands in the middle of the window.
        const int x = m_owner->width() / 2;
        const int y = m_owner->height() / 2;
        // Left equals right and top equals bottom, so the rectangle marks a point without area: a
        // 1200 by 800 window gives (600, 400, 600, 400).
        rect = HalfOpenRect(x, y, x, y);
    }
    PlaceOverMainForm(m_owner, rect, capture);
    if (balloon) {
        ShowBalloon(balloon->title, balloon->text, highlight.has_value(), balloon->position);
    } else {
        // For a step number without a balloon, the previous step's texts would otherwise stay in
        // place.
        Title.clear();
        Text.clear();
        ShowConnector = false;
        update();
    }
}

// Steps whose control is hidden are still shown, not skipped. From step 7 the test 7 > 7 fails and
// step 8 appears; at step 8 it holds and accept() ends the tutorial.
void TfmDeviceTableTutorial::NextStep()
{
    if (Step > LastStep - 1) {
        accept();
        return;
    }
    ShowStep(Target, Step + 1, false);
    update();
}
