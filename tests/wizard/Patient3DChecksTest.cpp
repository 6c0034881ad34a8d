/*
 * Checks the numeric result codes of the dose, page, indication and commit rules, where 1 means
 * passed and another number names the rule that failed first. Dose cases feed strings straight
 * into the limit check; the others start from a page that passes, break one or more fields, and
 * read back the code, the failing edit or the message. Breaking two fields at once is how the
 * tables pin the order of the rules: the expected code belongs to the rule that has to run first.
 */
#include "wizard/Patient3DChecks.h"

#include <QMap>

#include <gtest/gtest.h>

using namespace Patient3DChecks;

namespace {

// Field values stay text, as typed, because parsing is part of what is tested: "1000,5" and
// "1000.5" both have to give 37, while "1.234.500" is no number and gives 35.
struct DoseCase {
    const char* width;
    const char* height;
    const char* dose;
    // A non-empty note lifts the dose limits (40 x 40 at 600 goes from 36 to 1) but does not
    // excuse an invalid dose: "-5" with a note still gives 35.
    const char* note;
    int expected;
};

class VolumeAndDose : public ::testing::TestWithParam<DoseCase> {};

TEST_P(VolumeAndDose, Limits)
{
    const DoseCase& c = GetParam();
    // The four members are all strings, so swapping two of them would still compile; the order has
    // to stay width, height, dose, note. UTF-8 decoding keeps the umlaut in "Begründung" intact.
    const VolumeFields fields { QString::fromUtf8(c.width), QString::fromUtf8(c.height), QString::fromUtf8(c.dose),
                                QString::fromUtf8(c.note) };
    EXPECT_EQ(CheckVolumeAndDose(fields), c.expected);
}

// The rows around 50 fix the boundaries. 50 x 50 at 500 passes because the limit itself is
// allowed, 50 x 51 at 501 gives 36 because one side of 50 is enough for the lower limit, and 51 x
// 51 at 501 passes because there the limit is 1000. 40 x 80 at 1200 exceeds both limits and must
// report 36, not 37.
INSTANTIATE_TEST_SUITE_P(
    Table, VolumeAndDose,
    ::testing::Values(DoseCase { "40", "40", "600", "", 36 }, DoseCase { "40", "40", "600", "x", 1 },
                      // One small and one large side: the 500 rule first.
                      DoseCase { "40", "80", "1200", "", 36 }, DoseCase { "40", "80", "1200", "Begründung", 1 },
                      DoseCase { "40", "80", "700", "", 36 },
                      DoseCase { "80", "80", "900", "", 1 }, DoseCase { "80", "80", "1000.5", "", 37 },
                      DoseCase { "80", "80", "1000", "", 1 }, DoseCase { "80", "80", "1000,5", "", 37 },
                      DoseCase { "50", "50", "500", "", 1 }, DoseCase { "50", "51", "501", "", 36 },
                      DoseCase { "51", "51", "501", "", 1 },
                      DoseCase { "40", "40", "750,5", "", 36 }, DoseCase { "40", "40", "750.5", "", 36 },
                      // Dose first: not a number, zero or negative.
                      DoseCase { "0", "0", "abc", "", 35 }, DoseCase { "80", "80", "0", "", 35 },
                      DoseCase { "80", "80", "-5", "note", 35 }, DoseCase { "80", "80", "1.234.500", "", 35 },
                      DoseCase { "80", "80", "nan", "", 35 }, DoseCase { "80", "80", "", "", 35 },
                      DoseCase { "0", "80", "10", "", 32 }, DoseCase { "", "80", "10", "", 32 },
                      DoseCase { "80", "0", "10", "", 33 }, DoseCase { "80", "x", "10", "", 33 }),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A page whose fields all pass, changed per case.
struct Page {
    PageState state;
    // Keyed by edit name. A name that is absent reads as an empty text, so clearing the map
    // empties every edit at once.
    QMap<QString, QString> edits;
    // Keyed by check box name; an absent name reads as unchecked, which is the state of a new
    // page.
    QMap<QString, bool> boxes;

    Page()
    {
        // 80 x 80 puts both sides above 50, so the limit is 1000 and 900 passes without a note.
        // Cases that set only the width to 40 drop to the limit of 500.
        state.volume = { QStringLiteral("80"), QStringLiteral("80"), QStringLiteral("900"), QString() };
        state.patientId = QStringLiteral("4711");
        state.hasBirthday = true;
        edits[QStringLiteral("edIndikation")] = QStringLiteral("Zyste");
    }
    // The returned callback captures this and reads the map when called, so it sees later changes
    // to the page but must not outlive it. The same holds for Text().
    BoxChecked Checked() const
    {
        return [this](const QString& box) { return boxes.value(box); };
    }
    EditText Text() const
    {
        return [this](const QString& edit) { return edits.value(edit); };
    }
    // The namespace is needed: inside the struct, the plain name would find this member instead of
    // the free function.
    int Validate() const { return Patient3DChecks::Validate(state, Checked(), Text()); }
    QString FirstFailingEdit() const
    {
        // Both callbacks are temporaries that are gone after this statement, so the returned rule
        // has to live independently of them. Null means no row failed and becomes an empty string
        // below.
        const IndicationRule* rule = FirstIndicationFailure(Checked(), Text());
        return rule ? rule->edit : QString();
    }
};

struct ValidateCase {
    // Becomes the suffix of the generated test name, so it must be unique within the table and
    // hold only characters GoogleTest accepts there.
    const char* name;
    std::function<void(Page&)> change;
    int expected;
};

class ValidateOrder : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateOrder, FirstRuleDecides)
{
    // A new page per case keeps one case's changes from reaching the next.
    Page page;
    GetParam().change(page);
    EXPECT_EQ(page.Validate(), GetParam().expected);
}

// The double faults show the sequence: missing mode, image state, empty volume fields, dose
// limits, patient ID, birthday, indication. An empty dose together with an empty ID gives 34, and
// an empty ID together with no birthday gives 26. In missing mode a reason ends the check with 1,
// even though the image state is 2.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidateOrder,
    ::testing::Values(
        ValidateCase { "passes", [](Page&) {}, 1 },
        ValidateCase { "missingWithoutReason", [](Page& p) { p.state.missingMode = true; p.state.patientId.clear(); }, 23 },
        ValidateCase { "missingWithReason",
                       [](Page& p) { p.state.missingMode = true; p.state.reason = QStringLiteral("kein Patient"); p.state.imageState = 2; }, 1 },
        ValidateCase { "noSlice", [](Page& p) { p.state.imageState = 2; p.state.volume.width.clear(); }, 2 },
        // 101-180 days old with an empty field of view: the age hint, not 30.
        ValidateCase { "oldVolumeHint", [](Page& p) { p.state.imageState = 21; p.state.volume.width.clear(); }, 21 },
        ValidateCase { "emptyWidth", [](Page& p) { p.state.volume.width.clear(); p.state.volume.dose.clear(); }, 30 },
        ValidateCase { "emptyHeight", [](Page& p) { p.state.volume.height.clear(); p.state.volume.dose.clear(); }, 31 },
        ValidateCase { "emptyDose", [](Page& p) { p.state.volume.dose.clear(); p.state.patientId.clear(); }, 34 },
        ValidateCase { "badDose", [](Page& p) { p.state.volume.dose = QStringLiteral("abc"); p.state.patientId.clear(); }, 35 },
        ValidateCase { "doseAbove1000", [](Page& p) { p.state.volume.dose = QStringLiteral("1500"); p.state.patientId.clear(); }, 37 },
        ValidateCase { "noPatientId", [](Page& p) { p.state.patientId.clear(); p.state.hasBirthday = false; }, 26 },
        ValidateCase { "noBirthday", [](Page& p) { p.state.hasBirthday = false; p.edits.clear(); }, 24 },
        ValidateCase { "noIndication", [](Page& p) { p.edits.clear(); }, 27 },
        ValidateCase { "checkedRowWithoutRegio", [](Page& p) { p.boxes[QStringLiteral("cbUnfall")] = true; }, 27 },
        ValidateCase { "onlyDrillingTemplate",
                       [](Page& p) {
                           // The preset indication has to go first; otherwise the page would pass
                           // and the case would prove nothing. A filled drilling template row does
                           // not count as an indication by itself.
                           p.edits.clear();
                           p.boxes[QStringLiteral("cbBohrschablone")] = true;
                           p.edits[QStringLiteral("edBohrschablone")] = QStringLiteral("S1");
                       },
                       27 }),
    [](const auto& info) { return std::string(info.param.name); });

// A checked box demands its own edit even when edIndikation is filled, and the earlier row wins:
// with cbWachstum and cbUnfall both checked, edWachstum is reported. A completed surgery or
// implant row passes without edIndikation.
TEST(Patient3DIndications, RowsInOrder)
{
    const struct {
        QMap<QString, bool> boxes;
        QMap<QString, QString> edits;
        const char* failing;
    } cases[] = {
        { { { "cbWachstum", true }, { "cbUnfall", true } }, { { "edIndikation", "x" } }, "edWachstum" },
        { { { "cbUnfall", true } }, { { "edIndikation", "x" } }, "edUnfall" },
        { { { "cbRaum", true } }, { { "edIndikation", "x" } }, "edRaum" },
        { { { "cbChiru", true } }, { { "edChiruArt", "Extraktion" } }, "edChirRegio" },
        // Box unchecked, regio filled, kind of surgery empty.
        { {}, { { "edChirRegio", "36" } }, "edChiruArt" },
        { { { "cbImplant", true } }, { { "edWachstum", "x" } }, "edImplantRegio" },
        { { { "cbBohrschablone", true } }, { { "edRaum", "x" } }, "edBohrschablone" },
        { { { "cbBohrschablone", true } }, { { "edBohrschablone", "S1" } }, "edIndikation" },
        { {}, {}, "edIndikation" },
        { {}, { { "edChirRegio", "36" }, { "edChiruArt", "Extraktion" } }, "" },
        { { { "cbImplant", true } }, { { "edImplantRegio", "46" } }, "" },
    };
    for (const auto& c : cases) {
        Page page;
        // Both maps are replaced, not merged, so the page's preset indication is present only
        // where a case lists it.
        page.boxes = c.boxes;
        page.edits = c.edits;
        EXPECT_EQ(page.FirstFailingEdit(), QString::fromLatin1(c.failing));
    }
    Page noIndication;
    noIndication.edits.clear();
    const IndicationRule* rule = FirstIndicationFailure(noIndication.Checked(), noIndication.Text());
    // Stops the test on null, before the next line dereferences the rule.
    ASSERT_NE(rule, nullptr);
    EXPECT_TRUE(rule->message.startsWith(QStringLiteral("Bitte geben Sie eine Indikation an.\n")));
}

// The commit order differs from the page order: patient ID and birthday come before the volume
// fields here, so no birthday plus an empty width gives 24 rather than 30.
TEST(Patient3DCommit, TableOrder)
{
    const struct {
        std::function<void(Page&)> change;
        // Passed beside the page state and decided first: true gives 22 even though the patient ID
        // is empty too.
        bool tooOld;
        int state;
        const char* message;
    } cases[] = {
        { [](Page& p) { p.state.patientId.clear(); }, true, 22,
          "Die Aufnahme ist älter als 3 Monate.\nBitte prüfen Sie das Aufnahmedatum, oder importieren Sie eine neuere Aufnahme." },
        { [](Page& p) { p.state.patientId.clear(); p.state.hasBirthday = false; }, false, 26, "Bitte geben Sie die Patienten ID ein." },
        { [](Page& p) { p.state.hasBirthday = false; p.state.volume.width.clear(); }, false, 24,
          "Bitte geben Sie einen gültigen Geburtstag ein." },
        { [](Page& p) { p.state.volume.width.clear(); }, false, 30, "Bitte geben Sie die Breite des FOV in Millimeter ein." },
        { [](Page& p) { p.state.volume.height.clear(); }, false, 31, "Bitte geben Sie die Höhe des FOV in Millimeter ein." },
        { [](Page& p) { p.state.volume.dose.clear(); }, false, 34, "Bitte geben Sie das Dosisflächenprodukt in mGycm² ein." },
        { [](Page& p) { p.state.volume.width = QStringLiteral("0"); }, false, 32,
          "Bitte geben Sie eine gültige Breite des FOV in Millimeter ein." },
        { [](Page& p) { p.state.volume.height = QStringLiteral("0"); }, false, 33,
          "Bitte geben Sie eine gültige Höhe des FOV in Millimeter ein." },
        { [](Page& p) { p.state.volume.dose = QStringLiteral("abc"); }, false, 35,
          "Bitte geben Sie ein gültiges Dosisflächenprodukt in mGycm² ein." },
        { [](Page& p) { p.state.volume.width = QStringLiteral("40"); p.state.volume.dose = QStringLiteral("600"); }, false, 36,
          "Bitte geben Sie eine Begründung für die Überschreitung des Dosisreferenzwertes von 500 mGycm² ein." },
        { [](Page& p) { p.state.volume.dose = QStringLiteral("1000,01"); }, false, 37,
          "Bitte geben Sie eine Begründung für die Überschreitung des Dosisreferenzwertes von 1000 mGycm² ein." },
        // The indication rows are the commit's last step, not part of this table.
        { [](Page& p) { p.edits.clear(); }, false, 1, "" },
    };
    for (const auto& c : cases) {
        Page page;
        c.change(page);
        // Takes neither boxes nor edits, so changes to those maps cannot affect the result.
        const CommitFailure failure = FirstCommitFailure(page.state, c.tooOld);
        EXPECT_EQ(failure.state, c.state);
        EXPECT_EQ(failure.message, QString::fromUtf8(c.message));
    }
}

} // namespace
