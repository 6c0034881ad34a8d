/*
 * Builds the tab list of a rubric with three rounds, each a report followed by its image tabs, and
 * picks the page class for a test type. With dvt set, a round has a contrast and a homogeneity tab
 * and one dose tab closes the list, ten tabs in all; otherwise a round has one image tab, six in
 * all. BuildTabs and TabForType share the same small builders, so captions and sheet names agree
 * between them except for the second report's trailing blank.
 */
#include "wizard/TfrmBRQDeviceKonstanzTestCollection.h"

#include "model/TestEnums.h"
#include "wizard/TfrmBRQDeviceKonstanzTest.h"
#include "wizard/TfrmBRQDokumentationTest.h"

namespace {

RubricTab Report(int n, bool trailingBlank)
{
    // The second report's tab in a full build carries a trailing blank; its tab of one type does not.
    QString caption = QStringLiteral("Prüfbericht Konstanzaufnahmen %1").arg(n);
    if (trailingBlank && n == 2)
        caption += QLatin1Char(' ');
    return {caption, QStringLiteral("tsKonstanzBericht%1").arg(n)};
}

RubricTab Image(int n)
{
    return {QStringLiteral("Konstanzaufnahme %1").arg(n), QStringLiteral("tsKonstanz%1").arg(n)};
}

RubricTab Kontrast(int n)
{
    return {QStringLiteral("%1. Konstanz Kontrast/ Mtf").arg(n), QStringLiteral("tsKonstanzKontrast%1").arg(n)};
}

RubricTab Homogen(int n)
{
    return {QStringLiteral("%1. Konstanz Homogen").arg(n), QStringLiteral("tsKonstanzHomogen%1").arg(n)};
}

RubricTab Dose()
{
    return {QStringLiteral("Blendenüberprüfung und Dosismessung"), QStringLiteral("tsBlendDosis")};
}

} // namespace

TfrmBRQDeviceKonstanzTestCollection::TfrmBRQDeviceKonstanzTestCollection(QWidget* owner)
    : TfrmBRQRubricCollection(owner)
{
}

TfrmBRQDeviceKonstanzTestCollection::~TfrmBRQDeviceKonstanzTestCollection() = default;

std::vector<RubricTab> TfrmBRQDeviceKonstanzTestCollection::BuildTabs(bool dvt) const
{
    std::vector<RubricTab> tabs;
    for (int n = 1; n <= 3; ++n) {
        tabs.push_back(Report(n, true));
        if (dvt) {
            tabs.push_back(Kontrast(n));
            tabs.push_back(Homogen(n));
        } else {
            tabs.push_back(Image(n));
        }
    }
    if (dvt)
        tabs.push_back(Dose());
    return tabs;
}

// Must cover the same types as BuildTabs; a type without a case gives a default RubricTab.
RubricTab TfrmBRQDeviceKonstanzTestCollection::TabForType(int type) const
{
    switch (type) {
    case ttKonstanzReport1: return Report(1, false);
    case ttKonstanzReport2: return Report(2, false);
    case ttKonstanzReport3: return Report(3, false);
    case ttDosisBlenden: return Dose();
    case ttKonstanzImage1: return Image(1);
    case ttKonstanzImage2: return Image(2);
    case ttKonstanzImage3: return Image(3);
    case ttKonstanzKontrast1: return Kontrast(1);
    case ttKonstanzKontrast2: return Kontrast(2);
    case ttKonstanzKontrast3: return Kontrast(3);
    case ttKonstanzHomogen1: return Homogen(1);
    case ttKonstanzHomogen2: return Homogen(2);
    case ttKonstanzHomogen3: return Homogen(3);
    default: return {};
    }
}

TfrmBRQTestSub* TfrmBRQDeviceKonstanzTestCollection::CreatePage(int type, bool, QWidget* sheet) const
{
    // A range test, so the order of the enum decides: whatever lies from ttKonstanzReport1 to
    // ttDosisBlenden gets a document page, and a type inserted between them would too.
    if (type >= ttKonstanzReport1 && type <= ttDosisBlenden)
        return new TfrmBRQDokumentationTest(sheet);
    return new TfrmBRQDeviceKonstanzTest(sheet);
}
