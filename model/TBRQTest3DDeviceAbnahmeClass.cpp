/*
 * Creates the contrast and the homogeneity image of a volume device's acceptance rubric. Both go
 * to the end of Items, contrast first, behind anything the base constructor has added, so the
 * order of the append calls fixes their order.
 */
#include "model/TBRQTest3DDeviceAbnahmeClass.h"

#include "model/TBRQTestImageClass.h"

TBRQTest3DDeviceAbnahmeClass::TBRQTest3DDeviceAbnahmeClass(TBRQTestDeviceClass* owner, int kind)
    : TBRQTestDeviceAbnahmeClass(owner, kind)
{
    AbnahmeKontrast = Create<TBRQTestImageClass>(
        ttAbnahmeKontrast,
        QStringLiteral("Vom Techniker angefertigte aktuelle Kontrastaufnahme der Abnahme/ Teilabnahmeprüfung (Uraufnahme)"));
    Items.append(AbnahmeKontrast);
    AbnahmeHomogen = Create<TBRQTestImageClass>(
        ttAbnahmeHomogen,
        QStringLiteral("Vom Techniker angefertigte aktuelle Homogenaufnahme der Abnahme/ Teilabnahmeprüfung (Uraufnahme)"));
    Items.append(AbnahmeHomogen);
}

TBRQTest3DDeviceAbnahmeClass::~TBRQTest3DDeviceAbnahmeClass() = default;
