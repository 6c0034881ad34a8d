/*
 * Maps the control's rectangle into the main window, cuts it at every widget on the way up, then
 * grows it. The overload without a rectangle passes the control's whole area to the other.
 */
#include "foundation/ui/tutorial/TutorialControlRect.h"

#include <QWidget>

std::optional<HalfOpenRect> VisibleControlRect(const QWidget* mainWindow, const QWidget* control,
                                               const HalfOpenRect& rect, int grow)
{
    if (!mainWindow || !control || rect.IsHidden() || rect.IsEmpty())
        return std::nullopt;
    if (control != mainWindow && !mainWindow->isAncestorOf(control))
        return std::nullopt;
    if (!control->isVisibleTo(mainWindow))
        return std::nullopt;
    // mapTo needs the main window as the control's ancestor, which the checks above ensure.
    QRect visible = rect.ToQRect().translated(control->mapTo(mainWindow, QPoint(0, 0)));
    // A control inside a scroll area may reach beyond what is seen of it.
    for (const QWidget* w = control; w && w != mainWindow; w = w->parentWidget())
        visible &= QRect(w->mapTo(mainWindow, QPoint(0, 0)), w->size());
    visible &= mainWindow->rect();
    if (visible.isEmpty())
        return std::nullopt;
    // Growing follows the empty test, so a control scrolled out of view never becomes a thin
    // strip.
    if (grow != 0)
        visible = visible.adjusted(-grow, -grow, grow, grow) & mainWindow->rect();
    return HalfOpenRect::FromQRect(visible);
}

std::optional<HalfOpenRect> VisibleControlRect(const QWidget* mainWindow, const QWidget* control, int grow)
{
    if (!control)
        return std::nullopt;
    return VisibleControlRect(mainWindow, control, HalfOpenRect(0, 0, control->width(), control->height()), grow);
}
