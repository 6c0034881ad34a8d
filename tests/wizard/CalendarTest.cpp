/*
 * Checks the calendar window that writes a picked day into a line edit as dd.mm.yyyy. A single
 * click writes and leaves the window open, an activation or double click on a day writes and
 * closes it, and changing the month does neither. The first two tests emit the calendar widget's
 * signals directly; the last one sends real mouse events to its inner views, for which the helpers
 * find the cell of a day.
 */
#include "wizard/TfmCalendar.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

TEST(Calendar, ClickWritesAndActivationCloses)
{
    QWidget owner;
    QLineEdit edit(&owner);
    TfmCalendar calendar(&owner);
    calendar.SetTargetEdit(&edit);
    calendar.SetDate(QDate(2024, 3, 5));
    calendar.show();

    emit calendar.Calendar()->clicked(QDate(2024, 3, 7));
    EXPECT_EQ(edit.text(), "07.03.2024");
    EXPECT_TRUE(calendar.isVisible());

    // The navigation bar only changes the page.
    calendar.Calendar()->showNextMonth();
    EXPECT_TRUE(calendar.isVisible());

    emit calendar.Calendar()->activated(QDate(2024, 4, 1));
    EXPECT_EQ(edit.text(), "01.04.2024");
    EXPECT_FALSE(calendar.isVisible());
}

TEST(Calendar, MissingTargetAndInvalidDate)
{
    TfmCalendar calendar(nullptr);
    calendar.SetDate(QDate());
    // An invalid date must not get through: the calendar still holds a valid one.
    EXPECT_TRUE(calendar.Date().isValid());
    emit calendar.Calendar()->clicked(QDate(2024, 1, 2)); // no edit: ignored
    {
        auto* edit = new QLineEdit;
        calendar.SetTargetEdit(edit);
        // The target may be destroyed while it is set. The next click must not touch it, but still
        // updates the title.
        delete edit;
    }
    emit calendar.Calendar()->clicked(QDate(2024, 1, 3));
    EXPECT_EQ(calendar.windowTitle(), "03.01.2024");
}

namespace {

void SendMouse(QWidget* target, QEvent::Type type, const QPoint& at)
{
    // Qt reports the buttons still down after the event, so a release carries none.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void Click(QWidget* target, const QPoint& at)
{
    SendMouse(target, QEvent::MouseButtonPress, at);
    SendMouse(target, QEvent::MouseButtonRelease, at);
}

void DoubleClick(QWidget* target, const QPoint& at)
{
    // The order Qt delivers for a double click: press, release, double click, release.
    Click(target, at);
    SendMouse(target, QEvent::MouseButtonDblClick, at);
    SendMouse(target, QEvent::MouseButtonRelease, at);
}

// The centre of the cell of a day of the shown month. Days 15-22 show once in
// the grid: the neighbour months' days there are above 22 or below 15.
QPoint DayCell(QTableView* view, int day)
{
    QAbstractItemModel* model = view->model();
    // Row 0 holds the weekday names. A day not found gives (-1, -1), which lies outside the cells.
    for (int row = 1; row < model->rowCount(); ++row)
        for (int col = 0; col < model->columnCount(); ++col)
            if (model->data(model->index(row, col)).toInt() == day)
                return view->visualRect(model->index(row, col)).center();
    return QPoint(-1, -1);
}

} // namespace

TEST(Calendar, MouseClickWritesDoubleClickOnADayClosesOnTheTitleNot)
{
    QWidget owner;
    QLineEdit edit(&owner);
    TfmCalendar calendar(&owner);
    calendar.SetTargetEdit(&edit);
    calendar.SetDate(QDate(2024, 3, 5));
    calendar.show();
    QApplication::processEvents();
    // These object names are internal to Qt's calendar widget, hence the null checks.
    auto* view = calendar.Calendar()->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(calendar.Calendar()->locale().language(), QLocale::German);
    EXPECT_EQ(calendar.Calendar()->firstDayOfWeek(), Qt::Monday);

    Click(view->viewport(), DayCell(view, 15));
    EXPECT_EQ(edit.text(), "15.03.2024");
    EXPECT_TRUE(calendar.isVisible());

    // The title bar's arrows change the month and keep the window open.
    auto* previous = calendar.Calendar()->findChild<QToolButton*>(QStringLiteral("qt_calendar_prevmonth"));
    ASSERT_NE(previous, nullptr);
    DoubleClick(previous, previous->rect().center());
    EXPECT_TRUE(calendar.isVisible());
    EXPECT_EQ(edit.text(), "15.03.2024");
    // One step back gives February, two give January; both are accepted.
    EXPECT_LT(calendar.Calendar()->monthShown(), 3);

    // Back to March, or the 20 would be taken from the month the arrow left showing.
    calendar.SetDate(QDate(2024, 3, 5));
    DoubleClick(view->viewport(), DayCell(view, 20));
    EXPECT_EQ(edit.text(), "20.03.2024");
    EXPECT_FALSE(calendar.isVisible());
}
