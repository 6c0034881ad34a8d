/*
 * Supplies the tabs and pages of the acceptance rubric. BuildTabs lists the tabs for a device,
 * TabForType tells which tab a test type belongs to, and CreatePage makes the page that fills it.
 * BuildTabs and TabForType spell out the same pairs of title and sheet name, so a change to one
 * has to be made in the other.
 */
#include "wizard/TfrmBRQAbnahmeTestCollection.h"

#include "model/TestEnums.h"
#include "wizard/TfrmBRQDeviceKonstanzTest.h"
#include "wizard/TfrmBRQDokumentationTest.h"

TfrmBRQAbnahmeTestCollection::TfrmBRQAbnahmeTestCollection(QWidget* owner)
    : TfrmBRQRubricCollection(owner)
{
}

TfrmBRQAbnahmeTestCollection::~TfrmBRQAbnahmeTestCollection() = default;

// A DVT device gets four tabs, with contrast and homogeneity apart; any other device gets three,
// with one reference image instead.
std::vector<RubricTab> TfrmBRQAbnahmeTestCollection::BuildTabs(bool dvt) const
{
    std::vector<RubricTab> tabs{
        {QStringLiteral("Abnahmeprüfbericht Befundmonitor"), QStringLiteral("tsAbnahmeMonitor")},
        {QStringLiteral("Abnahme/ Teilabnahmeprüfbericht"), QStringLiteral("tsAbnahmeBericht")},
    };
    if (dvt) {
        tabs.push_back({QStringLiteral("Abnahme Kontrast/ Mtf"), QStringLiteral("tsAbnahmeKontrast")});
        tabs.push_back({QStringLiteral("Abnahme Homogen"), QStringLiteral("tsAbnahmeHomogen")});
    } else {
        tabs.push_back({QStringLiteral("Abnahme/ Referenzaufnahme"), QStringLiteral("tsAbnahme")});
    }
    return tabs;
}

// A type outside this rubric gives an empty tab.
RubricTab TfrmBRQAbnahmeTestCollection::TabForType(int type) const
{
    switch (type) {
    case ttAbnahmeXray: return {QStringLiteral("Abnahme/ Teilabnahmeprüfbericht"), QStringLiteral("tsAbnahmeBericht")};
    case ttAbnahmeMonitor:
        return {QStringLiteral("Abnahmeprüfbericht Befundmonitor"), QStringLiteral("tsAbnahmeMonitor")};
    case ttUraufnahme: return {QStringLiteral("Abnahme/ Referenzaufnahme"), QStringLiteral("tsAbnahme")};
    case ttAbnahmeKontrast: return {QStringLiteral("Abnahme Kontrast/ Mtf"), QStringLiteral("tsAbnahmeKontrast")};
    case ttAbnahmeHomogen: return {QStringLiteral("Abnahme Homogen"), QStringLiteral("tsAbnahmeHomogen")};
    default: return {};
    }
}

// The two report types get a document page and every other type an image page. The DVT flag makes
// no difference here.
TfrmBRQTestSub* TfrmBRQAbnahmeTestCollection::CreatePage(int type, bool, QWidget* sheet) const
{
    if (type == ttAbnahmeXray || type == ttAbnahmeMonitor)
        return new TfrmBRQDokumentationTest(sheet);
    return new TfrmBRQDeviceKonstanzTest(sheet);
}
