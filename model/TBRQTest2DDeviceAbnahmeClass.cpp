/*
 * Adds the reference image to the acceptance rubric. The base constructor has already run, so the
 * image is appended behind whatever Items holds by then.
 */
#include "model/TBRQTest2DDeviceAbnahmeClass.h"

#include "model/TBRQTestImageClass.h"

TBRQTest2DDeviceAbnahmeClass::TBRQTest2DDeviceAbnahmeClass(TBRQTestDeviceClass* owner, int kind)
    : TBRQTestDeviceAbnahmeClass(owner, kind)
{
    Uraufnahme = Create<TBRQTestImageClass>(
        ttUraufnahme,
        QStringLiteral("Vom Techniker angefertigte aktuelle Aufnahme der Abnahme/ Teilabnahmeprüfung (Uraufnahme)"));
    Items.append(Uraufnahme);
}

TBRQTest2DDeviceAbnahmeClass::~TBRQTest2DDeviceAbnahmeClass() = default;
