#pragma once

#include <QDate>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

class QCalendarWidget;

// The dark month calendar of a date field. A click on a day writes the date
// into the target edit, a double click or Enter on a day also closes the
// window, and losing activation hides it.
class TfmCalendar : public QWidget {
    Q_OBJECT
public:
    explicit TfmCalendar(QWidget* owner);

    void SetTargetEdit(QLineEdit* edit) { m_target = edit; }
    QLineEdit* TargetEdit() const { return m_target; }
    void SetDate(const QDate& date);
    QDate Date() const;
    QCalendarWidget* Calendar() const { return MonthCalendar1; }

    // Places the window centred over the owner's window and shows it.
    void Popup();

    QCalendarWidget* MonthCalendar1 = nullptr;

protected:
    bool event(QEvent* event) override;

private:
    void WriteDate(const QDate& date);

    QPointer<QLineEdit> m_target;
};
