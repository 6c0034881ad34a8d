/*
 * Builds the constancy rubric of a volume device from three groups of report, contrast image and
 * homogeneity image, with one dose report at the end. The images and the dose report are created
 * here, while the three numbered reports must already exist from the base constructor.
 */
#include "model/TBRQTest3DDeviceKonstanzClass.h"

#include "model/TBRQDokuTestClass.h"
#include "model/TBRQTestImageClass.h"

TBRQTest3DDeviceKonstanzClass::TBRQTest3DDeviceKonstanzClass(TBRQTestDeviceClass* owner, int kind)
    : TBRQTestDeviceKonstanzClass(owner, kind)
{
    const QString kontrast = QStringLiteral(". Kontrastaufnahme aus den letzten 3 Monaten bzw. Quartalen");
    const QString homogen = QStringLiteral(". Homogenaufnahme aus den letzten 3 Monaten bzw. Quartalen");
    // Only the leading number differs within a kind, so "2" and the contrast text give "2.
    // Kontrastaufnahme aus den letzten 3 Monaten bzw. Quartalen".
    KonstanzKontrast1 = Create<TBRQTestImageClass>(ttKonstanzKontrast1, QStringLiteral("1") + kontrast);
    KonstanzHomogen1 = Create<TBRQTestImageClass>(ttKonstanzHomogen1, QStringLiteral("1") + homogen);
    KonstanzKontrast2 = Create<TBRQTestImageClass>(ttKonstanzKontrast2, QStringLiteral("2") + kontrast);
    KonstanzHomogen2 = Create<TBRQTestImageClass>(ttKonstanzHomogen2, QStringLiteral("2") + homogen);
    KonstanzKontrast3 = Create<TBRQTestImageClass>(ttKonstanzKontrast3, QStringLiteral("3") + kontrast);
    KonstanzHomogen3 = Create<TBRQTestImageClass>(ttKonstanzHomogen3, QStringLiteral("3") + homogen);
    DosisBlenden = Create<TBRQDokuTestClass>(
        ttDosisBlenden, QStringLiteral("Jährliche Blendenüberprüfung und Dosismessung nach DIN 6868-15"));
    // The list order is independent of the type numbers: the dose report has type 6 but comes
    // last.
    Items << KonstanzReport1 << KonstanzKontrast1 << KonstanzHomogen1 << KonstanzReport2 << KonstanzKontrast2
          << KonstanzHomogen2 << KonstanzReport3 << KonstanzKontrast3 << KonstanzHomogen3 << DosisBlenden;
}

TBRQTest3DDeviceKonstanzClass::~TBRQTest3DDeviceKonstanzClass() = default;
