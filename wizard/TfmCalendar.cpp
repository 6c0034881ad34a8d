/*
 * Builds a frameless-margin month calendar in dark colours and writes the picked day as dd.MM.yyyy
 * text into a line edit owned elsewhere. User picks run through WriteDate, which updates the
 * window title and the target edit together. SetDate moves the selection without touching the
 * edit, so opening the calendar on a date does not overwrite what the field holds. The window is
 * hidden rather than destroyed, so its selection and target survive until the next Popup.
 */
#include "wizard/TfmCalendar.h"

#include "foundation/core/Clock.h"
#include "foundation/core/DateTimeUtils.h"
#include "foundation/ui/Colors.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QLineEdit>
#include <QLocale>
#include <QTextCharFormat>
#include <QVBoxLayout>

TfmCalendar::TfmCalendar(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setFixedSize(358, 309);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);
    MonthCalendar1 = new QCalendarWidget(this);
    MonthCalendar1->setObjectName(QStringLiteral("MonthCalendar1"));
    MonthCalendar1->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // Month and day names as the rest of the program speaks, whatever the system locale.
    MonthCalendar1->setLocale(QLocale(QLocale::German, QLocale::Germany));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(MonthCalendar1);

    const QString text = ColorFromCanvas(0xC0C0C0).name();
    const QString back = ColorFromCanvas(0x404040).name();
    const QString title = ColorFromCanvas(0x262626).name();
    setStyleSheet(QStringLiteral("TfmCalendar { background: %1; }"
                                 "QCalendarWidget QWidget#qt_calendar_navigationbar { background: %2; }"
                                 "QCalendarWidget QAbstractItemView { background: %3; color: %4;"
                                 " selection-background-color: %2; }")
                      .arg(ColorFromCanvas(0x333333).name(), title, back, text));
    // The loop covers Saturday and Sunday too, which replaces Qt's default red for weekend days.
    QTextCharFormat dayFormat;
    dayFormat.setForeground(ColorFromCanvas(0xC0C0C0));
    dayFormat.setBackground(ColorFromCanvas(0x404040));
    for (int day = Qt::Monday; day <= Qt::Sunday; ++day)
        MonthCalendar1->setWeekdayTextFormat(Qt::DayOfWeek(day), dayFormat);

    connect(MonthCalendar1, &QCalendarWidget::clicked, this, [this](const QDate& date) { WriteDate(date); });
    // Enter raises activated without clicked, so the date has to be written here as well; after a
    // double click this just repeats the same text.
    connect(MonthCalendar1, &QCalendarWidget::activated, this, [this](const QDate& date) {
        WriteDate(date);
        hide();
    });
    setWindowTitle(MonthCalendar1->selectedDate().toString(QStringLiteral("dd.MM.yyyy")));
}

void TfmCalendar::SetDate(const QDate& date)
{
    // An invalid date, such as one parsed from an empty field, falls back to today.
    const QDate shown = date.isValid() ? date : ToQDate(Today());
    MonthCalendar1->setSelectedDate(shown);
    // Selecting the date that is already selected does not turn the page back after browsing, so
    // the month is set explicitly.
    MonthCalendar1->setCurrentPage(shown.year(), shown.month());
    setWindowTitle(shown.toString(QStringLiteral("dd.MM.yyyy")));
}

QDate TfmCalendar::Date() const
{
    return MonthCalendar1->selectedDate();
}

void TfmCalendar::Popup()
{
    if (QWidget* owner = parentWidget()) {
        const QWidget* window = owner->window();
        const QPoint centre = window->mapToGlobal(window->rect().center());
        // A tool window is moved in screen coordinates, hence the mapping above. At 358 x 309 the
        // corner lies 179 left of and 154 above the centre.
        move(centre - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
    // Hiding relies on losing activation, so the window must first become active.
    activateWindow();
}

void TfmCalendar::WriteDate(const QDate& date)
{
    const QString text = date.toString(QStringLiteral("dd.MM.yyyy"));
    setWindowTitle(text);
    // The guarded pointer turns null when the edit is destroyed; then just the title changes.
    if (m_target)
        m_target->setText(text);
}

bool TfmCalendar::event(QEvent* event)
{
    if (event->type() == QEvent::WindowDeactivate)
        hide();
    return QWidget::event(event);
}
