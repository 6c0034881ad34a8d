/*
 * Creates the three constancy reports without adding them to Items; a derived rubric does that,
 * and the destructor deletes just the reports that are not in the list.
 */
#include "model/TBRQTestDeviceKonstanzClass.h"

#include "model/TBRQDokuTestClass.h"

TBRQTestDeviceKonstanzClass::TBRQTestDeviceKonstanzClass(TBRQTestDeviceClass* owner, int kind)
    : TBRQTestRubrikSubClass(owner, kind)
{
    const QString text =
        QStringLiteral(". Formblatt bzw. Aufzeichnungen der Prüfergebnisse Ihrer eingereichten Konstanzaufnahmen");
    KonstanzReport1 = Create<TBRQDokuTestClass>(ttKonstanzReport1, QStringLiteral("1") + text);
    KonstanzReport2 = Create<TBRQDokuTestClass>(ttKonstanzReport2, QStringLiteral("2") + text);
    KonstanzReport3 = Create<TBRQDokuTestClass>(ttKonstanzReport3, QStringLiteral("3") + text);
}

TBRQTestDeviceKonstanzClass::~TBRQTestDeviceKonstanzClass()
{
    // Reports that no derived rubric listed are still ours.
    for (TBRQDokuTestClass* report : {KonstanzReport1, KonstanzReport2, KonstanzReport3}) {
        // Items can still be searched here, as base class destructors run after this one.
        if (!Items.contains(report))
            delete report;
    }
}
