/*
 * Tests the patient image items of a device, the rubric that groups them and the indication
 * objects they hold. The table tests build a device per row, write an image and a side file
 * derived from a complete set of patient data, and then compare State after Check. Check reads the
 * side file into the item, so a test has to store first and then call Check or Recheck. The
 * indication tests work on objects alone and cover keys, display text and reading and writing
 * JSON.
 */
#include "tests/model/TestModelFixture.h"

#include "foundation/core/JsonReader.h"
#include "foundation/core/JsonWriter.h"

#include "model/TBRQTestPatientImagesClass.h"

using namespace testmodel;

namespace {

class PatientImage : public TestModelFixture {
protected:
    // The name uses the list size before the insertion, so entries become P0, P1 and so on, and
    // items of one test do not share files.
    TBRQTestPatientImageClass* Item(int key, int type)
    {
        m_entries.push_back(MakeEntry(key, QStringLiteral("P%1").arg(m_entries.size())));
        TBRQTestDeviceClass* device = MakeDevice(*m_entries.back());
        return dynamic_cast<TBRQTestPatientImageClass*>(device->FindTestByType(type));
    }
    // Keeps the entries alive until the test ends. Through unique_ptr they stay at their address
    // when the vector grows, so references handed to MakeDevice are not moved away.
    std::vector<std::unique_ptr<TBRQZyklusDeviceEntryClass>> m_entries;
};

using Edit = std::function<void(SidecarJson::Content&)>;

} // namespace

// Each row starts from complete content and changes it through its edit function, so the resulting
// state points at what was changed.
TEST_F(PatientImage, PatientDataResultCodes)
{
    struct Row {
        const char* name;
        int key;
        int type;
        Edit edit;
        int state;
    };
    // Common C number parsers accept nan, inf and 0x1F, so these rows make sure the dose check
    // does not. The dose may have a fraction with a decimal comma; the volume width may not, so
    // 80.5 counts as missing.
    const Row rows[] = {
        {"complete 2D", kKey2D, 19, [](auto&) {}, tsPassed},
        {"complete volume", kKeyDVT, 20, [](auto&) {}, tsPassed},
        {"guideline image needs no dose", kKeyDVT, 23, [](auto& c) { c.dosis.clear(); c.gebdate = 0; }, tsPassed},
        {"2D needs no birthday", kKey2D, 19, [](auto& c) { c.gebdate = 0; }, tsPassed},
        {"volume without birthday", kKeyDVT, 19, [](auto& c) { c.gebdate = 0; }, tsInvalidBirthday},
        {"no patient id", kKey2D, 19, [](auto& c) { c.patientid.clear(); }, tsPatientIdMissing},
        {"no indication", kKey2D, 19, [](auto& c) { c.indications.clear(); }, tsIndicationMissing},
        {"free indication text", kKey2D, 19,
         [](auto& c) {
             // The stored list is emptied first, so the free text is the only indication left. Its
             // isset flag is not touched: for kind 1 the text alone is enough.
             c.indications.clear();
             SidecarIndication free;
             free.typ = 1;
             free.inditext = QStringLiteral("Zyste");
             c.indications.push_back(free);
         },
         tsPassed},
        {"regio alone is no indication", kKey2D, 19,
         [](auto& c) {
             // A regio without a chosen indication does not satisfy this check, although IsGiven
             // further down answers true for a kind 5 object that holds only a regio.
             c.indications.clear();
             SidecarIndication raum;
             raum.typ = 4;
             raum.regio = QStringLiteral("13");
             c.indications.push_back(raum);
         },
         tsIndicationMissing},
        {"tooth on 2D", kKey2D, 19, [](auto& c) { c.zahnnr.clear(); }, tsPassed},
        {"tooth on intraoral", kKeyIntraoral, 19, [](auto& c) { c.zahnnr.clear(); }, tsToothMissing},
        {"dose missing", kKeyDVT, 19, [](auto& c) { c.dosis.clear(); }, tsDoseMissing},
        {"dose 0,0", kKeyDVT, 19, [](auto& c) { c.dosis = QStringLiteral("0,0"); }, tsDoseInvalid},
        {"dose 0", kKeyDVT, 19, [](auto& c) { c.dosis = QStringLiteral("0"); }, tsDoseInvalid},
        {"dose letters", kKeyDVT, 19, [](auto& c) { c.dosis = QStringLiteral("abc"); }, tsDoseInvalid},
        {"dose nan", kKeyDVT, 19, [](auto& c) { c.dosis = QStringLiteral("nan"); }, tsDoseInvalid},
        {"dose inf", kKeyDVT, 19, [](auto& c) { c.dosis = QStringLiteral("inf"); }, tsDoseInvalid},
        {"dose hex", kKeyDVT, 19, [](auto& c) { c.dosis = QStringLiteral("0x1F"); }, tsDoseInvalid},
        {"dose negative", kKeyDVT, 19, [](auto& c) { c.dosis = QStringLiteral("-800"); }, tsDoseInvalid},
        {"dose 12,5", kKeyDVT, 19, [](auto& c) { c.dosis = QStringLiteral("12,5"); }, tsPassed},
        {"width letters", kKeyDVT, 19, [](auto& c) { c.volumeX = QStringLiteral("abc"); }, tsVolumeWidthMissing},
        {"width negative", kKeyDVT, 19, [](auto& c) { c.volumeX = QStringLiteral("-80"); }, tsVolumeWidthMissing},
        {"width fraction", kKeyDVT, 19, [](auto& c) { c.volumeX = QStringLiteral("80.5"); }, tsVolumeWidthMissing},
        {"height missing", kKeyDVT, 19, [](auto& c) { c.volumeY.clear(); }, tsVolumeHeightMissing},
        {"missing image with reason", kKeyDVT, 19,
         [](auto& c) {
             // Drops all patient data and the date, keeping only what identifies the item. With
             // the flag and a reason, none of the rest is asked for.
             c = SidecarJson::Content {c.page, c.typ, c.praxisguid, c.geraetezyklusguid, 0};
             c.missing = true;
             c.reason = QStringLiteral("keine Aufnahmen");
         },
         tsPassed},
        {"missing image without reason", kKey2D, 19, [](auto& c) { c.missing = true; }, tsMissingReason},
    };
    for (const Row& row : rows) {
        TBRQTestPatientImageClass* item = Item(row.key, row.type);
        ASSERT_NE(item, nullptr) << row.name;
        // Ten days old is well inside the age limit, so the date cannot cause the state. The last
        // argument asks for volume data where the item needs it.
        SidecarJson::Content content = Patient(item, Today() - 10, item->IsVolumeItem());
        row.edit(content);
        // An image declared missing is stored without its image file, so those two rows test the
        // side file alone.
        Store(item, content, !content.missing);
        EXPECT_EQ(item->Check(), row.state == tsPassed) << row.name;
        EXPECT_EQ(item->State, row.state) << row.name;
    }
}

TEST_F(PatientImage, DoseLimits)
{
    struct Row {
        const char* w;
        const char* h;
        const char* dose;
        const char* note;
        int state;
    };
    // In these rows 40 by 80 and 50 by 50 fall under the limit of 500, while 51 by 51 and 80 by 80
    // fall under 1000. The limit itself still passes: 500 does, 500,01 does not. At 40 by 80 a
    // dose of 1200 reports the 500 limit, since only the limit for that size applies. A note lifts
    // both limits.
    const Row rows[] = {
        {"40", "80", "600", "", tsDoseAbove500},
        {"40", "80", "500", "", tsPassed},
        {"40", "80", "500,01", "", tsDoseAbove500},
        {"50", "50", "501", "", tsDoseAbove500},
        {"80", "80", "800", "", tsPassed},
        {"80", "80", "1000", "", tsPassed},
        {"80", "80", "1001", "", tsDoseAbove1000},
        {"51", "51", "1000.5", "", tsDoseAbove1000},
        {"40", "80", "1200", "", tsDoseAbove500},
        {"40", "80", "600", "begründet", tsPassed},
        {"80", "80", "5000", "begründet", tsPassed},
    };
    for (const Row& row : rows) {
        TBRQTestPatientImageClass* item = Item(kKeyDVT, 21);
        SidecarJson::Content content = Patient(item, Today() - 10, true);
        content.volumeX = QString::fromUtf8(row.w);
        content.volumeY = QString::fromUtf8(row.h);
        content.dosis = QString::fromUtf8(row.dose);
        content.note = QString::fromUtf8(row.note);
        Store(item, content);
        item->Check();
        EXPECT_EQ(item->State, row.state) << row.w << "x" << row.h << " " << row.dose << " '" << row.note << "'";
    }
}

TEST_F(PatientImage, AgeAndImageCodes)
{
    struct Row {
        int ageDays;
        bool withFile;
        bool withSidecar;
        int state;
    };
    // Day 180 still passes and day 181 does not. Age -1 is tomorrow. The last three rows separate
    // a side file without an image, an image without a side file and nothing at all, each with its
    // own state.
    const Row rows[] = {
        {100, true, true, tsPassed},
        {101, true, true, tsPassed}, // the hint of the date rule still passes and ends in 1
        {180, true, true, tsPassed},
        {181, true, true, tsOlderThan3Months},
        {-1, true, true, tsFutureDate},
        {10, false, true, tsImageMissing},
        {10, true, false, tsNoDate},
        {10, false, false, tsNotDone},
    };
    for (const Row& row : rows) {
        TBRQTestPatientImageClass* item = Item(kKey2D, 22);
        // When both flags are false neither branch runs, and the item keeps an empty place.
        if (row.withSidecar)
            Store(item, Patient(item, Today() - row.ageDays, false), row.withFile);
        else if (row.withFile)
            StoreFileOnly(item);
        EXPECT_EQ(item->Check(), row.state == tsPassed) << row.ageDays;
        EXPECT_EQ(item->State, row.state) << row.ageDays;
    }
}

// Check fills the item's fields from the side file, so they are compared only after it has passed.
TEST_F(PatientImage, ReadsPatientFieldsAsStored)
{
    TBRQTestPatientImageClass* item = Item(kKeyDVT, 19);
    SidecarJson::Content content = Patient(item, Today() - 10, true);
    content.dosis = QStringLiteral("12.5");
    content.bohrschablone = QStringLiteral("ja");
    content.importsourcefilename = QStringLiteral("vol.dcm");
    Store(item, content);
    ASSERT_TRUE(item->Check());
    EXPECT_EQ(item->PatientId, QStringLiteral("A-17"));
    // Last name first, joined with a caret as in DICOM person names.
    EXPECT_EQ(item->PatientName, QStringLiteral("Groß^Jürgen"));
    EXPECT_EQ(item->Birthday, EncodeDate(1970, 5, 17));
    // The text from the side file is turned into a number only here.
    EXPECT_DOUBLE_EQ(item->GetDoseValue(), 12.5);
    EXPECT_EQ(item->VolumeWidth, 80);
    EXPECT_EQ(item->VolumeHeight, 80);
    EXPECT_EQ(item->Bohrschablone, QStringLiteral("ja"));
    EXPECT_EQ(item->SourceFileName, QStringLiteral("vol.dcm"));
    // No line of this test sets KFO; it comes with the default patient content.
    EXPECT_TRUE(item->Indication(ikKfo)->isset);

    // The change callback re-reads the side file: the state follows the patient data.
    content.patientid.clear();
    // Overwrites the side file only. The item keeps its old values until Recheck reads the file
    // again.
    Store(item, content);
    item->Recheck();
    EXPECT_EQ(item->State, tsPatientIdMissing);

    // A side file that is no object gives state 0.
    ASSERT_TRUE(WriteBytes(SidecarJson::PathFor(item->FilePath), "[]"));
    item->Recheck();
    // The image is still in place, yet the state is not tsNoDate as for an image without a side
    // file: an unreadable side file and an absent one are told apart.
    EXPECT_EQ(item->State, tsNotDone);
    EXPECT_FALSE(item->Check());
}

// Nothing is stored, so a normal check could not pass. The 4 set by hand must survive, which shows
// that Check leaves the state of an exempt item alone.
TEST_F(PatientImage, ExemptRubricKeepsTheState)
{
    m_entries.push_back(MakeEntry(kKey2D, QStringLiteral("X")));
    m_entries.back()->ohnepruefunginfop = QStringLiteral("G");
    TBRQTestDeviceClass* device = MakeDevice(*m_entries.back());
    TBRQTestClass* item = device->FindTestByType(20);
    item->SetState(4);
    EXPECT_TRUE(item->Check());
    EXPECT_EQ(item->State, 4);
}

// Only chosen indications appear, joined by a semicolon and a blank.
TEST_F(PatientImage, IndicationsText)
{
    TBRQTestPatientImageClass* item = Item(kKey2D, 19);
    EXPECT_EQ(item->GetIndicationsText(), QString());
    item->FreeIndication->inditext = QStringLiteral("Zyste");
    item->FreeIndication->isset = true;
    // SetRegio also marks the indication as chosen, which is why only the free text above needs
    // isset set by hand.
    item->Indication(ikRaum)->SetRegio(QStringLiteral("13-15"));
    EXPECT_EQ(item->GetIndicationsText(),
              QStringLiteral("Zyste; raumfordernder Prozess (nicht auf Grund von Endo) in Regio 13-15"));
    // A typed text that is not chosen is given but shows nothing: no empty segment.
    item->FreeIndication->isset = false;
    EXPECT_EQ(item->GetIndicationsText(), QStringLiteral("raumfordernder Prozess (nicht auf Grund von Endo) in Regio 13-15"));
    item->Indication(ikSchmerz)->isset = true;
    item->Indication(ikKfo)->isset = true;
    // List order puts kind 11 before kind 8.
    EXPECT_EQ(item->GetIndicationsText(),
              QStringLiteral("raumfordernder Prozess (nicht auf Grund von Endo) in Regio 13-15; "
                             "Vermutete dentale/ parodentale Schäden bzw. Schmerzen; KFO"));
}

TEST(Indikation, DefaultsKeysAndFiles)
{
    // Indexed by kind. The ends, 0 and 13, have no key; the kinds between them each have one.
    const char* keys[] = {"", "indikation", "wachstum", "unfall", "raum", "chiru", "implant",
                          "zahnersatz", "kfo", "kons", "paro", "schmerz", "chiru2d", ""};
    for (int kind = 0; kind <= 13; ++kind) {
        TBRQIndikationClass indication(kind);
        EXPECT_EQ(indication.GetJsonKey(), QString::fromUtf8(keys[kind])) << kind;
        EXPECT_FALSE(indication.isset);
    }
    EXPECT_EQ(TBRQIndikationClass(1).inditext, QString());
    EXPECT_EQ(TBRQIndikationClass(6).inditext, QStringLiteral("Implantation Regio"));
    EXPECT_EQ(TBRQIndikationClass(13).inditext, QString());
    // Kinds 5 and 1 have a named example image. Kinds 7 and 0 fall back to "undef" plus the kind
    // number.
    EXPECT_EQ(TBRQIndikationClass(5).GetExampleImageFile(), QStringLiteral("brq_scr_chirurgie.dcm"));
    EXPECT_EQ(TBRQIndikationClass(1).GetExampleImageFile(), QStringLiteral("brq_scr_ot_indi.dcm"));
    EXPECT_EQ(TBRQIndikationClass(7).GetExampleImageFile(), QStringLiteral("undef7.dcm"));
    EXPECT_EQ(TBRQIndikationClass(0).GetExampleImageFile(), QStringLiteral("undef0.dcm"));
}

TEST(Indikation, DisplayTextRegioAndGiven)
{
    TBRQIndikationClass chiru(5);
    // Kind 5 has a default text, but nothing is shown until the indication is chosen.
    EXPECT_EQ(chiru.GetDisplayText(QStringLiteral(" | ")), QString());
    chiru.SetRegio(QStringLiteral("36"));
    EXPECT_TRUE(chiru.isset);
    chiru.art = QStringLiteral("Extraktion");
    // The separator stands between text, regio and art, and art gets its own label.
    EXPECT_EQ(chiru.GetDisplayText(QStringLiteral(" | ")),
              QStringLiteral("chirurgischer Eingriff in Regio | 36 | Art: Extraktion"));
    // An empty part is left out together with its separator.
    chiru.art.clear();
    EXPECT_EQ(chiru.GetDisplayText(QStringLiteral(" ")), QStringLiteral("chirurgischer Eingriff in Regio 36"));
    // An empty regio takes the choice back, so SetRegio works in both directions.
    chiru.SetRegio(QString());
    EXPECT_FALSE(chiru.isset);
    EXPECT_FALSE(chiru.IsGiven());
    // Writing the field directly bypasses SetRegio and leaves isset false. IsGiven still answers
    // true, because it looks at the content as well.
    chiru.regio = QStringLiteral("36");
    EXPECT_TRUE(chiru.IsGiven());

    TBRQIndikationClass free(1);
    free.inditext = QStringLiteral("Zyste");
    EXPECT_TRUE(free.IsGiven());
    EXPECT_EQ(free.GetDisplayText(QStringLiteral(" ")), QString());
}

TEST(Indikation, ReadsItsEntry)
{
    struct Row {
        const char* json;
        bool isset;
        const char* inditext;
        const char* regio;
    };
    // isset is true only for the number 1 or the text "1"; a JSON true or "ja" leaves it false.
    // With a duplicate key the first entry wins. Once the entry is found, absent texts become
    // empty, but without an entry, as in the kfo row, the default text stays.
    const Row rows[] = {
        {R"({"raum":{"typ":4,"isset":1,"regio":"","inditext":"Raum","art":""}})", true, "Raum", ""},
        {R"({"raum":{"isset":0,"regio":"13"}})", false, "", "13"},
        {R"({"raum":{"isset":true}})", false, "", ""},
        {R"({"raum":{"isset":"ja"}})", false, "", ""},
        {R"({"raum":{"isset":"1"}})", true, "", ""},
        {R"({"raum":{"isset":1},"raum":{"isset":0}})", true, "", ""},
        {R"({"kfo":{"isset":1}})", false, "raumfordernder Prozess (nicht auf Grund von Endo) in Regio", ""},
    };
    for (const Row& row : rows) {
        const std::optional<JsonValue> object = ParseJson(QByteArray(row.json));
        ASSERT_TRUE(object.has_value());
        // A new object per row, so the default text is in place before each read.
        TBRQIndikationClass raum(4);
        raum.ReadFromJSON(&*object);
        EXPECT_EQ(raum.isset, row.isset) << row.json;
        EXPECT_EQ(raum.inditext, QString::fromUtf8(row.inditext)) << row.json;
        EXPECT_EQ(raum.regio, QString::fromUtf8(row.regio)) << row.json;
        // The kind stays what the constructor set, even when the entry holds no typ.
        EXPECT_EQ(raum.typ, 4);
    }
    TBRQIndikationClass raum(4);
    // Reading from null must leave the defaults alone; the output below proves it by carrying the
    // default text.
    raum.ReadFromJSON(nullptr);
    JsonValue out = JsonValue::MakeObject();
    raum.WriteToJSON(&out);
    // Kind 13 has no key, so it adds nothing and the object ends up with a single member. Writing
    // to null on the next line must simply do nothing.
    TBRQIndikationClass(13).WriteToJSON(&out);
    raum.WriteToJSON(nullptr);
    EXPECT_EQ(out.Size(), 1);
    // isset is written as a number, one of the forms the reader accepts.
    EXPECT_EQ(WriteJson(out),
              QByteArray(R"({"raum":{"typ":4,"isset":0,"regio":"","inditext":"raumfordernder Prozess (nicht auf Grund von Endo) in Regio","art":""}})"));
}

// Switching the mode sets the state of all eight items at once, without Check and without files.
TEST_F(PatientImage, MissingImagesModeOfTheRubric)
{
    m_entries.push_back(MakeEntry(kKeyDVT, QStringLiteral("M")));
    TBRQTestDeviceClass* device = MakeDevice(*m_entries.back());
    TBRQTestPatientImagesClass* rubrik = device->PatientRubrik;
    ASSERT_EQ(rubrik->Items.size(), 8);
    // No reason has been given yet, so the items ask for one instead of passing.
    rubrik->SetMissingImagesMode(true);
    for (TBRQTestClass* item : rubrik->Items)
        EXPECT_EQ(item->State, tsMissingReason);
    // Switching back drops the missing-image result and returns the items to their initial state.
    rubrik->SetMissingImagesMode(false);
    for (TBRQTestClass* item : rubrik->Items)
        EXPECT_EQ(item->State, tsNotDone);
    // The reason takes effect when the mode switches, so it has to be set before the call.
    // Clearing it later shows no effect while the mode stays on.
    rubrik->MissingImagesReason = QStringLiteral("keine");
    rubrik->SetMissingImagesMode(true);
    for (TBRQTestClass* item : rubrik->Items)
        EXPECT_EQ(item->State, tsPassed);
    rubrik->MissingImagesReason.clear();
    rubrik->SetMissingImagesMode(true); // same mode: nothing changes
    for (TBRQTestClass* item : rubrik->Items)
        EXPECT_EQ(item->State, tsPassed);
}

TEST_F(PatientImage, MissingFlagZeroIsClearAndNumericIdsReadAsText)
{
    TBRQTestPatientImageClass* item = Item(kKey2D, 20);
    // The side file is written as raw text below, because the test needs a flag given as the text
    // "0" and a patient id given as a number.
    StoreFileOnly(item);
    ASSERT_TRUE(WriteBytes(SidecarJson::PathFor(item->FilePath),
                           "{\"typ\":20,\"imagedate\":\"" + FormatDateTime(QStringLiteral("yyyy-MM-dd"), Today() - 3).toUtf8()
                               + "\",\"missing_image\":{\"missing\":\"0\",\"reason\":\"egal\"},"
                                 "\"patient\":{\"vorname\":\"A\",\"nachname\":\"B\",\"patientid\":4711},"
                                 "\"imageinfo\":{\"kfo\":{\"isset\":1}}}"));
    // Very little data is enough here: a 2D item asks for neither birthday nor dose, and the
    // chosen KFO entry serves as the indication.
    EXPECT_TRUE(item->Check());
    // The text "0" counts as not missing, so the image is checked normally. The reason is still
    // read, though it plays no part in the result.
    EXPECT_FALSE(item->MissingImage);
    EXPECT_EQ(item->MissingReason, QStringLiteral("egal"));
    EXPECT_EQ(item->PatientId, QStringLiteral("4711"));
    // The side file holds vorname A and nachname B; the item joins them with the last name first.
    EXPECT_EQ(item->PatientName, QStringLiteral("B^A"));
}
