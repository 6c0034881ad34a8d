#include "wizard/TfmCalendar.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QLineEdit>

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
    EXPECT_TRUE(calendar.Date().isValid());
    emit calendar.Calendar()->clicked(QDate(2024, 1, 2)); // no edit: ignored
    {
        auto* edit = new QLineEdit;
        calendar.SetTargetEdit(edit);
        delete edit;
    }
    emit calendar.Calendar()->clicked(QDate(2024, 1, 3));
    EXPECT_EQ(calendar.windowTitle(), "03.01.2024");
}
