/*
 * Creates the three constancy images of a 2D device and puts them into Items together with the
 * reports. The report pointers are not set here, so the base constructor must have created them
 * before this body runs.
 */
#include "model/TBRQTest2DDeviceKonstanzClass.h"

#include "model/TBRQDokuTestClass.h"
#include "model/TBRQTestImageClass.h"

TBRQTest2DDeviceKonstanzClass::TBRQTest2DDeviceKonstanzClass(TBRQTestDeviceClass* owner, int kind)
    : TBRQTestDeviceKonstanzClass(owner, kind)
{
    const QString text = QStringLiteral(". Konstanzaufnahme aus den letzten 3 Monaten bzw. Quartalen");
    KonstanzImage1 = Create<TBRQTestImageClass>(ttKonstanzImage1, QStringLiteral("1") + text);
    KonstanzImage2 = Create<TBRQTestImageClass>(ttKonstanzImage2, QStringLiteral("2") + text);
    KonstanzImage3 = Create<TBRQTestImageClass>(ttKonstanzImage3, QStringLiteral("3") + text);
    // Each report stands directly before the image with its number.
    Items << KonstanzReport1 << KonstanzImage1 << KonstanzReport2 << KonstanzImage2 << KonstanzReport3
          << KonstanzImage3;
}

TBRQTest2DDeviceKonstanzClass::~TBRQTest2DDeviceKonstanzClass() = default;
