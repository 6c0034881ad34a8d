/*
 * Adds the two acceptance report items, monitor first and device second, to the rubric's Items, so
 * code that walks the list meets them in that order; the member pointers refer to the same objects
 * for direct access.
 */
#include "model/TBRQTestDeviceAbnahmeClass.h"

#include "model/TBRQDokuTestClass.h"

TBRQTestDeviceAbnahmeClass::TBRQTestDeviceAbnahmeClass(TBRQTestDeviceClass* owner, int kind)
    : TBRQTestRubrikSubClass(owner, kind)
{
    AbnahmeMonitor = Create<TBRQDokuTestClass>(
        ttAbnahmeMonitor,
        QStringLiteral("Kopie des Berichts der zuletzt vom Techniker durchgeführten Abnahmeprüfung des Befundungsmonitors"));
    Items.append(AbnahmeMonitor);
    AbnahmeXray = Create<TBRQDokuTestClass>(
        ttAbnahmeXray,
        QStringLiteral("Kopie des Berichts der zuletzt vom Techniker durchgeführten Abnahme/ Teilabnahmeprüfung\n"
                       "- nicht der Bericht über die alle 5 Jahre stattfindende Sachverständigenprüfung -"));
    Items.append(AbnahmeXray);
}

TBRQTestDeviceAbnahmeClass::~TBRQTestDeviceAbnahmeClass() = default;
