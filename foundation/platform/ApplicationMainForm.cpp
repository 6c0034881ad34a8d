/*
 * Holds one process-wide QObject pointer that turns null by itself when the registered object is
 * destroyed.
 */
#include "foundation/platform/ApplicationMainForm.h"

#include <QObject>
#include <QPointer>

namespace {
QPointer<QObject>& MainFormSlot()
{
    static QPointer<QObject> form;
    return form;
}
} // namespace

QObject* ApplicationMainForm()
{
    return MainFormSlot().data();
}

void SetApplicationMainForm(QObject* form)
{
    MainFormSlot() = form;
}
