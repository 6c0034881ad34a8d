/*
 * Checks how a test device sums up its rubrics and their items into one status, a progress count
 * and a text for the user. The tests build a device through the fixture, let Complete store files
 * for its items and then change single files, dates, defects or counters to see which result
 * moves. The stored Status field is shared by all of this: transfer calls write it, and
 * GetDeviceStatus either returns it or works the value out from the items. Tests that have put the
 * device into a held transfer status must therefore reset it before they can see the rubrics
 * again.
 */
#include "tests/model/TestModelFixture.h"
#include "tests/support/DemoDeviceSeeder.h"

#include "model/TBRQTestPatientImagesClass.h"
#include "model/TBRQTestRubrikSubClass.h"
#include "model/TestCheckScope.h"

#include <limits>

using namespace testmodel;

namespace {

// googletest creates a new fixture object for each test, so files, entries and device states set
// up in one test are not meant to carry over through members into the next.
class TestDevice : public TestModelFixture {
protected:
    // Stores everything a device needs to pass, dated on distinct days up to a
    // few days back (no constancy image on a sibling's day).
    void Complete(TBRQTestDeviceClass* device, bool withAcceptance = true)
    {
        for (TBRQTestRubrikSubClass* rubrik : device->Rubriks) {
            for (TBRQTestClass* item : rubrik->Items) {
                // With withAcceptance false the acceptance files stay absent, which lets a test
                // tell an exempt acceptance from one that is merely unfinished.
                if (!withAcceptance && item->IsAbnahmeRubrikType())
                    continue;
                const TDateTime day = DemoDeviceSeeder::ItemDay(*item, Today() - 5);
                // Types from 19 up are the patient images, whose side file needs patient data as
                // well as a day. The dose report is left out on purpose: it is not due on a device
                // completed this way, and the check itself supplies its side file.
                if (item->TestType >= 19)
                    Store(item, Patient(item, day, item->IsVolumeItem()));
                else if (item->TestType != ttDosisBlenden)
                    Store(item, day);
            }
        }
    }

    // Owns entries made inside a loop, so that they live until the fixture object is destroyed and
    // not just for one pass of the loop.
    std::vector<std::unique_ptr<TBRQZyklusDeviceEntryClass>> m_entries;

    static QList<int> Types(const TBRQTestRubrikSubClass* rubrik)
    {
        QList<int> types;
        for (const TBRQTestClass* item : rubrik->Items)
            types << item->TestType;
        return types;
    }

    // Reads the states as the last check left them and runs no check itself, so a test can see
    // which items a previous call has touched.
    static QList<int> States(const TBRQTestRubrikSubClass* rubrik)
    {
        QList<int> states;
        for (const TBRQTestClass* item : rubrik->Items)
            states << item->State;
        return states;
    }
};

} // namespace

// The order of the items is part of the contract: a rubric is checked from front to back, and
// other tests rely on the positions. The lists differ between a 2D and a volume device, and the
// caption of a patient image differs for an intraoral one.
TEST_F(TestDevice, RubricsAndItemOrder)
{
    TBRQTestDeviceClass* device2d = MakeDevice(kKey2D);
    ASSERT_EQ(device2d->Rubriks.size(), 3);
    EXPECT_EQ(device2d->Rubriks[0]->Kind, rkAbnahme2D);
    EXPECT_EQ(device2d->Rubriks[1]->Kind, rkKonstanz2D);
    EXPECT_EQ(device2d->Rubriks[2]->Kind, rkPatient2D);
    EXPECT_EQ(Types(device2d->Rubriks[0]), QList<int>({2, 1, 7}));
    EXPECT_EQ(Types(device2d->Rubriks[1]), QList<int>({3, 8, 4, 9, 5, 10}));
    EXPECT_EQ(Types(device2d->Rubriks[2]), QList<int>({19, 20, 21, 22}));
    EXPECT_EQ(device2d->Rubriks[2]->Items[0]->Description,
              QStringLiteral("1. Patientenaufnahme aus den letzten 3 Monaten.\nMit der rechtfertigenden Indikation"
                             " und dem Aufnahmedatum."));

    auto entry = MakeEntry(kKeyDVT, QStringLiteral("V"));
    TBRQTestDeviceClass* dvt = MakeDevice(*entry);
    EXPECT_EQ(dvt->Rubriks[0]->Kind, rkAbnahme3D);
    EXPECT_EQ(dvt->Rubriks[1]->Kind, rkKonstanz3D);
    EXPECT_EQ(dvt->Rubriks[2]->Kind, rkPatient3D);
    EXPECT_EQ(Types(dvt->Rubriks[0]), QList<int>({2, 1, 11, 12}));
    EXPECT_EQ(Types(dvt->Rubriks[1]), QList<int>({3, 13, 14, 4, 15, 16, 5, 17, 18, 6}));
    EXPECT_EQ(Types(dvt->Rubriks[2]), QList<int>({23, 19, 24, 20, 25, 21, 26, 22}));
    // A type that belongs to the other kind of device gives a null pointer, so callers must test
    // the result before they use it for a type that is not in the lists above.
    EXPECT_EQ(dvt->Rubriks[0]->FindTestByType(7), nullptr);
    EXPECT_EQ(device2d->Rubriks[1]->FindTestByType(6), nullptr);
    EXPECT_EQ(dvt->FindTestByType(6), dvt->Rubriks[1]->Items.last());

    auto intraoral = MakeEntry(kKeyIntraoral, QStringLiteral("IO"));
    EXPECT_EQ(MakeDevice(*intraoral)->Rubriks[2]->Items[3]->Description,
              QStringLiteral("4. Patientenaufnahme aus den letzten 3 Monaten.\nMit der rechtfertigenden Indikation,\n"
                             "der entsprechenden Zahnangabe und dem Aufnahmedatum."));

    // Kinds 1 to 6 share three names in pairs, one for 2D and one for 3D. Kind 0 has a name of its
    // own, while 7 and -1 lie outside the range and give an empty string.
    const char* names[] = {"undef", "Geräteabnahme", "Geräteabnahme", "Gerätekonstanz", "Gerätekonstanz",
                           "Patientaufnahmen", "Patientaufnahmen", "", ""};
    for (int kind = 0; kind <= 7; ++kind)
        EXPECT_EQ(TBRQTestRubrikSubClass::RubrikName(kind), QString::fromUtf8(names[kind])) << kind;
    EXPECT_EQ(TBRQTestRubrikSubClass::RubrikName(-1), QString());
}

// Statuses 1, 5 and 9 share one colour, the failures 3, 10 and 11 another, and the remaining known
// ones a third. Values outside 0 to 11 must yield an empty text and 0xFF000000 instead of reading
// past a table.
TEST_F(TestDevice, StatusTextsAndColours)
{
    struct Row {
        int status;
        const char* text;
        quint32 colour;
    };
    const Row rows[] = {
        {0, "Nicht begonnnen", 0xFF796A2D}, {1, "Bereit zum Hochladen", 0xFF3D5543},
        {2, "In Bearbeitung", 0xFF796A2D}, {3, "Fehler vorhanden", 0xFF5C403F},
        {4, "Wird verschlüsselt", 0xFF796A2D}, {5, "Verschlüsselung abgeschlossen", 0xFF3D5543},
        {6, "Wird entschlüsselt", 0xFF796A2D}, {7, "Wird hochgeladen", 0xFF796A2D},
        {8, "Wird heruntergeladen", 0xFF796A2D}, {9, "Unterlagen erfolgreich eingereicht", 0xFF3D5543},
        {10, "Upload fehlgeschlagen", 0xFF5C403F}, {11, "Korrektur erforderlich", 0xFF5C403F},
        {12, "", 0xFF000000}, {-1, "", 0xFF000000},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(TBRQTestDeviceClass::StatusText(row.status), QString::fromUtf8(row.text)) << row.status;
        EXPECT_EQ(TBRQTestDeviceClass::StatusColor(row.status), row.colour) << row.status;
    }
    TBRQTestDeviceClass* device = MakeDevice(kKey2D);
    // Nothing is stored for this device, so its rubrics alone would give dsInProgress. The upload
    // failure is a status the device holds on to, and text and colour follow it.
    device->Status = dsUploadFailed;
    EXPECT_EQ(device->DeviceUploadStatusText(), QStringLiteral("Upload fehlgeschlagen"));
    EXPECT_EQ(device->GetStatusColor(), 0xFF5C403Fu);
}

// Walks one device through the two sources of its status. Statuses 4 to 10 are returned as stored,
// while 0 to 3 and 11 are ignored and worked out again from the rubrics.
TEST_F(TestDevice, StatusComesFromTheRubricsUnlessATransferHoldsIt)
{
    TBRQTestDeviceClass* device = MakeDevice(kKey2D);
    EXPECT_EQ(device->GetDeviceStatus(), dsInProgress);
    // Starting at -1 shows that GetProgress writes both values, even when the count is 0. The
    // total of 13 is 3 acceptance, 6 constancy and 4 patient items.
    int done = -1;
    int total = -1;
    device->GetProgress(done, total);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(total, 13);

    Complete(device);
    // GetDeviceStatus returns the computed value; the stored Status is still 0 here, so code that
    // reads the field directly would not see that the device is ready.
    EXPECT_EQ(device->Status, dsNotStarted);
    EXPECT_EQ(device->GetDeviceStatus(), dsReadyForUpload);
    EXPECT_EQ(device->DeviceUploadStatusText(), QStringLiteral("Bereit zum Hochladen"));
    device->GetProgress(done, total);
    EXPECT_EQ(done, 13);
    EXPECT_EQ(total, 13);

    for (int stored : {4, 5, 6, 7, 8, 9, 10}) {
        device->Status = stored;
        EXPECT_EQ(device->GetDeviceStatus(), stored);
    }
    for (int stored : {0, 1, 2, 3, 11}) {
        device->Status = stored;
        EXPECT_EQ(device->GetDeviceStatus(), dsReadyForUpload) << stored;
    }

    // In status 5 or 9 the progress counts items, not bytes.
    device->ArchiveTotal = 1000;
    device->ArchivePosition = 10;
    device->TransferTotal = 1000;
    device->TransferPosition = 10;
    for (int stored : {5, 9}) {
        device->Status = stored;
        device->GetProgress(done, total);
        EXPECT_EQ(done, 13);
        EXPECT_EQ(total, 13);
    }
    // While uploading, the byte counters replace the item counts, so the same device now reports
    // 10 of 1000 instead of 13 of 13.
    device->Status = dsUploading;
    device->GetProgress(done, total);
    EXPECT_EQ(done, 10);
    EXPECT_EQ(total, 1000);

    // The second item failing: rubric state 2, the items behind it left alone.
    QFile::remove(device->FindTestByType(1)->FilePath);
    // The status has to leave dsUploading first, because a held transfer status would hide the
    // missing file from GetDeviceStatus.
    device->Status = 0;
    // 33 serves as a marker. The rubric runs its types in the order 2, 1, 7 and stops at type 1,
    // whose file is gone, so the marker on type 7 survives and the states read 1, 3, 33.
    device->FindTestByType(7)->SetState(33);
    EXPECT_EQ(device->AbnahmeRubrik->RubrikState(), dsInProgress);
    EXPECT_EQ(States(device->AbnahmeRubrik), QList<int>({1, 3, 33}));
    EXPECT_EQ(device->GetDeviceStatus(), dsInProgress);
    device->GetProgress(done, total);
    // The constancy images still pass, since they need the file of the reference image and not its
    // passed state. That leaves 13 - 2 = 11.
    EXPECT_EQ(done, 11); // the report and the reference image that depends on it
    EXPECT_EQ(total, 13);
}

TEST_F(TestDevice, ProgressCountsOfAVolumeDevice)
{
    TBRQTestDeviceClass* device = MakeDevice(kKeyDVT);
    int done = -1;
    int total = -1;
    device->GetProgress(done, total);
    // 4 acceptance, 10 constancy and 8 patient items make 22.
    EXPECT_EQ(total, 22);
    EXPECT_EQ(done, 0); // without an acceptance report even the yearly dose report is due
}

// RubrikState and CountPassed answer differently for an exempt rubric: it does not hold the device
// back, yet its 3 items stay in the total and none counts as passed. A ready device can therefore
// show less than full progress.
TEST_F(TestDevice, ExemptRubricPassesButCountsNoItem)
{
    auto entry = MakeEntry(kKey2D);
    entry->ohnepruefunginfou = QStringLiteral("G");
    TBRQTestDeviceClass* device = MakeDevice(*entry);
    EXPECT_EQ(device->AbnahmeRubrik->RubrikState(), dsReadyForUpload);
    int passed = -1;
    int total = -1;
    device->AbnahmeRubrik->CountPassed(passed, total);
    EXPECT_EQ(passed, 0);
    EXPECT_EQ(total, 3);
}

// The wizard offers no acceptance page while the entry exempts it: the
// constancy images cannot wait for a reference image nobody can supply.
TEST_F(TestDevice, ExemptAcceptanceNeedsNoReferenceImage)
{
    auto entry = MakeEntry(kKey2D);
    entry->ohnepruefunginfou = QStringLiteral("G");
    TBRQTestDeviceClass* device = MakeDevice(*entry);
    Complete(device, false);
    EXPECT_EQ(device->GetDeviceStatus(), dsReadyForUpload);
    EXPECT_EQ(device->DeviceUploadStatusText(), QStringLiteral("Bereit zum Hochladen"));
    int done = -1;
    int total = -1;
    device->GetProgress(done, total);
    // The 6 constancy and 4 patient items pass; the 3 exempt acceptance items are missing from
    // done but not from total.
    EXPECT_EQ(done, 10);
    EXPECT_EQ(total, 13);
    for (int type : {ttKonstanzImage1, ttKonstanzImage2, ttKonstanzImage3})
        EXPECT_EQ(device->FindTestByType(type)->State, tsPassed) << type;

    // A reference that is there is still checked; its report steps still apply.
    auto* image = device->FindTestByType(ttKonstanzImage2);
    // The exemption only excuses an absent reference. One dated a day after the image breaks the
    // order of the two and fails the check.
    StoreType(image, ttUraufnahme, image->Date + 1);
    EXPECT_FALSE(image->Check());
    EXPECT_EQ(image->State, tsKonstanzBeforeReference);
    // With the reference file gone the exemption applies again, so the check gets past that step
    // and stops at the report, which is removed as well.
    QFile::remove(image->GetTestFilePath(ttUraufnahme, false));
    QFile::remove(image->GetTestFilePath(ttKonstanzReport2, false));
    EXPECT_FALSE(image->Check());
    EXPECT_EQ(image->State, tsDocumentMissing);

    // With the acceptance required the missing reference blocks as before.
    auto required = MakeEntry(kKey2D, QStringLiteral("G2"));
    TBRQTestDeviceClass* second = MakeDevice(*required);
    Complete(second, false);
    EXPECT_EQ(second->GetDeviceStatus(), dsInProgress);
    EXPECT_FALSE(second->FindTestByType(ttKonstanzImage1)->Check());
    EXPECT_EQ(second->FindTestByType(ttKonstanzImage1)->State, tsReferenceImageMissing);
}

// The image page refuses a day a sibling constancy image holds; the device
// state and the summary must not call it done.
TEST_F(TestDevice, ConstancyImageOnASiblingsDayBlocksTheDevice)
{
    for (int key : {kKey2D, kKeyDVT}) {
        SCOPED_TRACE(key);
        // Each pass uses its own id, S followed by the key, to keep the two devices apart.
        m_entries.push_back(MakeEntry(key, QStringLiteral("S%1").arg(key)));
        TBRQTestDeviceClass* device = MakeDevice(*m_entries.back());
        Complete(device);
        ASSERT_EQ(device->GetDeviceStatus(), dsReadyForUpload);
        const bool volume = key == kKeyDVT;
        const int first = volume ? ttKonstanzKontrast1 : ttKonstanzImage1;
        const int second = volume ? ttKonstanzKontrast2 : ttKonstanzImage2;
        TBRQTestClass* moved = device->FindTestByType(second);
        const TDateTime day = device->FindTestByType(first)->Date;
        // The second image's report moves to the same day along with it. A report dated before its
        // image would fail for that reason, and the clash of days would not be what the test sees.
        StoreType(moved, ttKonstanzReport2, day);
        Store(moved, day);
        EXPECT_FALSE(device->FindTestByType(first)->Check());
        EXPECT_FALSE(moved->Check());
        // Each of the two images names the other one in its state, so the user is told about the
        // clash whichever page is open.
        EXPECT_EQ(device->FindTestByType(first)->State, volume ? tsDateInKontrast2 : tsDateInKonstanz2);
        EXPECT_EQ(moved->State, volume ? tsDateInKontrast1 : tsDateInKonstanz1);
        EXPECT_EQ(device->GetDeviceStatus(), dsInProgress);
        if (volume) { // contrast and homogeneity of one test share their day
            EXPECT_TRUE(device->FindTestByType(ttKonstanzHomogen1)->Check());
            EXPECT_EQ(device->FindTestByType(ttKonstanzHomogen1)->State, tsPassed);
        }
    }
}

// Packing ends by itself when progress reaches the total, but upload, download and unpacking do
// not. Those wait for an outside event, namely the server's answer or RestoreStatus, because the
// last byte alone does not prove success.
TEST_F(TestDevice, TransferProgressMovesTheStoredStatus)
{
    TBRQTestDeviceClass* device = MakeDevice(kKey2D);
    device->SetPackTotal(100);
    device->SetPackProgress(50);
    EXPECT_EQ(device->Status, dsEncrypting);
    int done = 0;
    int total = 0;
    device->GetProgress(done, total);
    EXPECT_EQ(done, 50);
    EXPECT_EQ(total, 100);
    device->SetPackProgress(100);
    EXPECT_EQ(device->Status, dsEncrypted);
    device->SetUploadTotal(200);
    device->SetUploadProgress(10);
    EXPECT_EQ(device->Status, dsUploading);
    device->SetUploadProgress(200);
    EXPECT_EQ(device->Status, dsUploading) << "every byte sent, the server's answer still open";
    device->Status = dsSubmitted; // the transfer control, on the server's 201

    // A download started while the device shows 9 ends with 9 again.
    device->BeginDownload();
    device->SetDownloadTotal(300);
    device->SetDownloadProgress(100);
    EXPECT_EQ(device->Status, dsDownloading);
    device->SetDownloadTotal(300); // a second total must not save "Wird heruntergeladen"
    device->SetDownloadProgress(300);
    EXPECT_EQ(device->Status, dsDownloading);
    device->SetUnpackTotal(50);
    device->SetUnpackProgress(10);
    EXPECT_EQ(device->Status, dsDecrypting);
    device->SetUnpackProgress(50);
    EXPECT_EQ(device->Status, dsDecrypting);
    device->RestoreStatus();
    EXPECT_EQ(device->Status, dsSubmitted);
    // A recheck of the items must not undo the submission: this device has no files stored, yet 9
    // is still reported, as it is one of the held statuses.
    device->RecheckAll();
    EXPECT_EQ(device->GetDeviceStatus(), dsSubmitted);

    // Without BeginDownload the first total keeps the status.
    device->Status = dsUploadFailed;
    device->SetDownloadTotal(10);
    device->SetDownloadProgress(1);
    // By now the progress call has had its chance to change Status. A repeated total must not save
    // that newer value over the 10 kept by the first one.
    device->SetDownloadTotal(10);
    device->RestoreStatus();
    EXPECT_EQ(device->Status, dsUploadFailed);
}

// 6 GiB is 6442450944 bytes and even half of it exceeds the largest 32-bit int, 2147483647.
// GetProgress64 gives the exact bytes, while GetProgress has to scale both numbers down by the
// same factor to keep the ratio.
TEST_F(TestDevice, LargeTransfersKeepTheirRatio)
{
    TBRQTestDeviceClass* device = MakeDevice(kKey2D);
    const qint64 total = 6LL * 1024 * 1024 * 1024; // 6 GiB
    device->SetUploadTotal(total);
    device->SetUploadProgress(total / 2);
    EXPECT_EQ(device->Status, dsUploading);
    qint64 done64 = 0;
    qint64 total64 = 0;
    device->GetProgress64(done64, total64);
    EXPECT_EQ(done64, total / 2);
    EXPECT_EQ(total64, total);
    int done = 0;
    int total32 = 0;
    device->GetProgress(done, total32);
    EXPECT_GT(total32, 0);
    EXPECT_NEAR(double(done) / total32, 0.5, 1e-6);
    device->SetUploadProgress(total);
    EXPECT_EQ(device->Status, dsUploading);

    device->SetPackTotal(total);
    // One byte short must still count as encrypting, so the end is detected on the full 64-bit
    // values. After scaling the two numbers may round to the same int, which is why done may equal
    // total below.
    device->SetPackProgress(total - 1);
    EXPECT_EQ(device->Status, dsEncrypting);
    device->GetProgress(done, total32);
    EXPECT_GT(done, 0);
    EXPECT_LE(done, total32);
}

// A defect is matched to its item by testtyp, which moves the item's file into a mangel folder
// named after the defect id. One open defect is enough to turn the whole device into a correction
// case.
TEST_F(TestDevice, DefectsAreAppliedAndMakeACorrectionCase)
{
    auto entry = MakeEntry(kKey2D);
    BRQClient::_BRQ_MAENGEL_STRUCT_EX open;
    open.testtyp = 8;
    open.Mangel.id = 42;
    open.Mangel.status = 3;
    open.Mangel.mangel_text = QStringLiteral("Blende fehlt");
    BRQClient::_BRQ_MAENGEL_STRUCT_EX confirmed;
    confirmed.testtyp = 19;
    confirmed.Mangel.id = 43;
    confirmed.Mangel.status = 5;
    BRQClient::_BRQ_MAENGEL_STRUCT_EX noItem;
    noItem.testtyp = 11; // no such item on a 2D device
    noItem.Mangel.id = 44;
    noItem.Mangel.status = 3;
    // Entries that match no item are marked as corrected already, so they cannot be what keeps the
    // device open at the end of this test.
    noItem.Mangel.corrected_by_praxis = 2;
    BRQClient::_BRQ_MAENGEL_STRUCT_EX typeZero;
    typeZero.testtyp = 0;
    typeZero.Mangel.id = 45;
    typeZero.Mangel.status = 3;
    typeZero.Mangel.corrected_by_praxis = 2;
    entry->mangelliste = {open, confirmed, noItem, typeZero};

    entry->BuildTestDevice();
    ASSERT_TRUE(entry->TestDevice);
    TBRQTestDeviceClass* device = entry->TestDevice.get();
    // The device works on its own copy of the entry. Later changes to the entry's defect list
    // reach it only through another BuildTestDevice.
    EXPECT_NE(device->EntryCopy, entry.get());
    EXPECT_EQ(device->FindTestByType(8)->Mangel.id, 42);
    EXPECT_EQ(device->FindTestByType(8)->FilePath, DeviceFolder() + QStringLiteral("/Konstanz/mangel/42/Konstanz1.dcm"));
    EXPECT_EQ(device->FindTestByType(8)->GetCaption(), QStringLiteral("Blende fehlt"));
    // A confirmed defect, status 5, redirects the path just as an open one does.
    EXPECT_EQ(device->FindTestByType(19)->FilePath, DeviceFolder() + QStringLiteral("/Patient/mangel/43/Patient1.dcm"));
    EXPECT_EQ(device->FindTestByType(7)->Mangel.id, 0);

    // An open defect: every rubric and the device report 11, no item is checked.
    Complete(device);
    for (TBRQTestRubrikSubClass* rubrik : device->Rubriks) {
        for (TBRQTestClass* item : rubrik->Items)
            item->SetState(33);
    }
    EXPECT_EQ(device->GetDeviceStatus(), dsCorrectionRequired);
    device->Status = dsCorrectionRequired;
    EXPECT_EQ(device->GetDeviceStatus(), dsCorrectionRequired);
    for (TBRQTestRubrikSubClass* rubrik : device->Rubriks) {
        // Even the acceptance rubric, which has no defect of its own, reports 11, so RubrikState
        // looks at the whole device here. HasOpenDefect, in contrast, answers for its own rubric
        // only.
        EXPECT_EQ(rubrik->RubrikState(), dsCorrectionRequired);
        for (TBRQTestClass* item : rubrik->Items)
            EXPECT_EQ(item->State, 33);
    }
    EXPECT_EQ(device->DeviceUploadStatusText(), QStringLiteral("Korrektur erforderlich"));
    EXPECT_FALSE(device->AllDefectsCorrected());

    // Corrected and uploaded: no longer a correction case.
    entry->mangelliste[0].Mangel.corrected_by_praxis = 2;
    // The rebuild makes the changed list take effect. The pointer taken earlier belongs to the
    // first build, so the result is read through entry->TestDevice.
    entry->BuildTestDevice();
    EXPECT_NE(entry->TestDevice->GetDeviceStatus(), dsCorrectionRequired);
}

TEST_F(TestDevice, DefectStatesOfRubrics)
{
    struct Row {
        int status;
        int corrected;
        bool open;
        bool allCorrected;
    };
    // Open and corrected are not opposites. Status 3 with 4 counts as corrected but stays open,
    // and only 2 closes it; with 0 it is open and uncorrected. Statuses 5 and 0 are not open
    // whatever the practice has entered here.
    const Row rows[] = {{3, 4, true, true}, {3, 2, false, true}, {3, 0, true, false}, {5, 0, false, true}, {0, 0, false, true}};
    for (const Row& row : rows) {
        TBRQTestDeviceClass* device = MakeDevice(kKey2D);
        BRQClient::_BRQ_MAENGEL_STRUCT defect;
        defect.id = 1;
        defect.status = row.status;
        defect.corrected_by_praxis = row.corrected;
        device->FindTestByType(9)->ApplyDefect(defect);
        EXPECT_EQ(device->KonstanzRubrik->HasOpenDefect(), row.open) << row.status << "/" << row.corrected;
        EXPECT_EQ(device->KonstanzRubrik->AllDefectsCorrected(), row.allCorrected) << row.status << "/" << row.corrected;
        EXPECT_EQ(device->AllDefectsCorrected(), row.allCorrected);
        EXPECT_FALSE(device->AbnahmeRubrik->HasOpenDefect());
    }
}

TEST_F(TestDevice, BadDeviceIdsGetNoTestDevice)
{
    // Used as part of a path, this id would mean the parent folder. BuildTestDevice then leaves
    // TestDevice null, so callers have to test it before use.
    auto entry = MakeEntry(kKey2D, QStringLiteral(".."));
    entry->BuildTestDevice();
    EXPECT_FALSE(entry->TestDevice);
}

// The side files of a completely stored device are exactly those the entry
// lists for a complete device folder: 13 on a 2D device, 22 on a volume device.
TEST_F(TestDevice, CompleteFolderHoldsTheListedSideFiles)
{
    for (int key : {kKey2D, kKeyDVT}) {
        auto entry = MakeEntry(key, QStringLiteral("F%1").arg(key));
        TBRQTestDeviceClass* device = MakeDevice(*entry);
        Complete(device);
        // Not due: the dose report gets its empty side file from the check.
        EXPECT_EQ(device->GetDeviceStatus(), dsReadyForUpload) << key;
        QStringList expected;
        const QString folder = m_dataDir + QLatin1Char('/') + entry->GetDeviceFolder() + QLatin1Char('/');
        entry->GetTestJsonFiles(folder, expected);
        EXPECT_EQ(expected.size(), key == kKeyDVT ? 22 : 13);
        QStringList present;
        for (TBRQTestRubrikSubClass* rubrik : device->Rubriks) {
            for (TBRQTestClass* item : rubrik->Items) {
                const QString sidecar = SidecarJson::PathFor(item->FilePath);
                EXPECT_TRUE(QFileInfo::exists(sidecar)) << sidecar.toStdString();
                present << sidecar;
            }
        }
        // The entry and the rubrics may list the files in different orders, so both lists are
        // sorted and only their contents count.
        expected.sort();
        present.sort();
        EXPECT_EQ(present, expected);
        int done = 0;
        int total = 0;
        device->GetProgress(done, total);
        EXPECT_EQ(done, total);
        EXPECT_EQ(total, key == kKeyDVT ? 22 : 13);
    }
}

// Every pass reads from the disk again: a change between two passes shows.
TEST_F(TestDevice, EveryPassSeesTheFilesAsTheyAreNow)
{
    TBRQTestDeviceClass* device = MakeDevice(kKey2D);
    Complete(device);
    EXPECT_EQ(device->GetDeviceStatus(), dsReadyForUpload);
    TBRQTestClass* patient = device->FindTestByType(21);
    // Only the patient id is emptied while the day stays valid, so the new state can come from
    // nothing but the changed side file.
    SidecarJson::Content content = Patient(patient, Today() - 5, false);
    content.patientid.clear();
    Store(patient, content);
    EXPECT_EQ(device->GetDeviceStatus(), dsInProgress);
    EXPECT_EQ(patient->State, tsPatientIdMissing);

    // Within one pass a side file written anew is read anew as well.
    const TestCheckScope pass;
    EXPECT_EQ(device->GetDeviceStatus(), dsInProgress);
    Store(patient, Patient(patient, Today() - 5, false));
    EXPECT_EQ(device->GetDeviceStatus(), dsReadyForUpload);
    // The clock jumps 200 days ahead, far beyond the 3 months the captions allow for patient
    // images. The result stays ready because the open scope still uses its own time.
    m_clock.Set(Now() + 200);
    EXPECT_EQ(device->GetDeviceStatus(), dsReadyForUpload); // the pass keeps its moment
}
