/*
 * Checks the date and file rules of a single image item, through the result of Check and the State
 * it leaves behind. A reference image is measured against its acceptance document; a constancy
 * image is measured against the reference image and against its own report. The tables give days
 * as offsets from the image's day, and each row gets a new device so that no file of an earlier
 * row is found. Later tests cover side files without images, a missing image with a reason, exempt
 * rubrics and the folders used for defects.
 */
#include "tests/model/TestModelFixture.h"

#include "model/TBRQTestImageClass.h"

using namespace testmodel;

namespace {

class TestImage : public TestModelFixture {
protected:
    // Gives null when the device lacks the type or the item is not an image. The tests use the
    // result unchecked, so they must ask for image types of the right device.
    TBRQTestImageClass* Image(TBRQTestDeviceClass* device, int type)
    {
        return dynamic_cast<TBRQTestImageClass*>(device->FindTestByType(type));
    }
    TBRQTestDeviceClass* Device(int key)
    {
        // The size is read before the new entry is added, so the ids run I0, I1, I2 and stay
        // distinct within a test.
        m_entries.push_back(MakeEntry(key, QStringLiteral("I%1").arg(m_entries.size())));
        return MakeDevice(*m_entries.back());
    }
    std::vector<std::unique_ptr<TBRQZyklusDeviceEntryClass>> m_entries;
};

constexpr int kNone = -100000; // file not stored

} // namespace

// Reference image (type 7) against the acceptance document: whole days apart.
TEST_F(TestImage, AcceptanceImageAgainstItsDocument)
{
    struct Row {
        int documentDay; // offset from the image's day, kNone: no document
        bool documentSidecar;
        double imageTime; // fraction of the image's day
        int state;
    };
    // The document may lie up to 7 whole days on either side of the image. At -8 it counts as too
    // early and at 8 as too far, while 7 days and 18 hours are cut to 7 and pass.
    const Row rows[] = {
        {kNone, true, 0, tsAbnahmeDocumentMissing},
        {-7, true, 0, tsPassed},
        {7, true, 0, tsPassed},
        {-8, true, 0, tsAbnahmeDocBeforeReference}, // image later than the document
        {8, true, 0, tsAbnahmeDocTooFar},
        {0, true, 0.75, tsPassed},
        {-7, true, 0.75, tsPassed},  // 7 days and 18 hours: still 7 whole days
        {0, false, 0, tsAbnahmeDocBeforeReference}, // document without side file counts as day 0
    };
    // Going back 20 days keeps even the document at offset 8 in the past, at Today() - 12, so no
    // future date interferes.
    const TDateTime imageDay = Today() - 20;
    for (const Row& row : rows) {
        TBRQTestDeviceClass* device = Device(kKey2D);
        TBRQTestImageClass* image = Image(device, 7);
        if (row.documentDay != kNone) {
            if (row.documentSidecar)
                StoreType(image, 1, imageDay + row.documentDay);
            else
                ASSERT_TRUE(WriteBytes(image->GetTestFilePath(1, false), "pdf"));
        }
        // The 0.75 in the rows is 18 of 24 hours, which the side file written afterwards spells
        // out as T18:00:00.
        SidecarJson::Content c = Common(image, imageDay + row.imageTime);
        Store(image, c);
        // The side file holds only the day; a time of day comes from the page.
        if (row.imageTime != 0)
            ASSERT_TRUE(WriteBytes(SidecarJson::PathFor(image->FilePath),
                                   "{\"imagedate\":\"" + FormatDateTime(QStringLiteral("yyyy-MM-dd"), imageDay).toUtf8()
                                       + "T18:00:00\"}"));
        EXPECT_EQ(image->Check(), row.state == tsPassed) << row.documentDay << " " << row.imageTime;
        EXPECT_EQ(image->State, row.state) << row.documentDay << " " << row.imageTime;
    }
}

TEST_F(TestImage, ConstancyImageAgainstReferenceAndReport)
{
    struct Row {
        int referenceDay; // offsets from the image's day; kNone: not stored
        int reportDay;
        int state;
    };
    // The rows follow the order of the checks: reference present, reference not later than the
    // image, report present, report not earlier than the image. The last row shows that a
    // reference 30 days older is fine, as the 7-day limit does not apply here.
    const Row rows[] = {
        {kNone, 0, tsReferenceImageMissing},
        {1, 0, tsKonstanzBeforeReference},
        {0, kNone, tsDocumentMissing},
        {0, -1, tsKonstanzDocBeforeImage},
        {0, 0, tsPassed},
        {-30, 2, tsPassed},
    };
    const TDateTime imageDay = Today() - 10;
    for (const Row& row : rows) {
        TBRQTestDeviceClass* device = Device(kKey2D);
        TBRQTestImageClass* image = Image(device, 9);
        if (row.referenceDay != kNone)
            StoreType(image, 7, imageDay + row.referenceDay);
        if (row.reportDay != kNone)
            StoreType(image, 4, imageDay + row.reportDay);
        Store(image, imageDay);
        EXPECT_EQ(image->Check(), row.state == tsPassed) << row.referenceDay << " " << row.reportDay;
        EXPECT_EQ(image->State, row.state) << row.referenceDay << " " << row.reportDay;
    }
}

// Both files count as day 0. That is never later than the image, so the reference passes, but it
// is earlier than the image, so the report fails. Reaching the report's state proves that the
// reference was accepted.
TEST_F(TestImage, ReferenceWithoutSideFileIsDayZeroAndNeverLater)
{
    TBRQTestImageClass* image = Image(Device(kKey2D), 8);
    ASSERT_TRUE(WriteBytes(image->GetTestFilePath(7, false), "dcm"));
    ASSERT_TRUE(WriteBytes(image->GetTestFilePath(3, false), "pdf")); // report without side file: day 0
    Store(image, Today() - 3);
    EXPECT_FALSE(image->Check());
    EXPECT_EQ(image->State, tsKonstanzDocBeforeImage);
}

TEST_F(TestImage, ReferenceOnTheSameDayPassesEvenWhenTakenLater)
{
    TBRQTestImageClass* image = Image(Device(kKey2D), 10);
    const TDateTime day = Today() - 3;
    StoreType(image, 7, day);
    // Must follow StoreType, which has already written a side file with the day alone. The
    // reference is now 23 hours later than the image but on the same day.
    ASSERT_TRUE(WriteBytes(SidecarJson::PathFor(image->GetTestFilePath(7, false)),
                           "{\"imagedate\":\"" + FormatDateTime(QStringLiteral("yyyy-MM-dd"), day).toUtf8() + "T23:00:00\"}"));
    StoreType(image, 5, day);
    Store(image, day);
    EXPECT_TRUE(image->Check());
    EXPECT_EQ(image->State, tsPassed);
}

TEST_F(TestImage, VolumeDeviceOrdersEveryConstancyImageAgainstTheContrastAcceptance)
{
    TBRQTestDeviceClass* device = Device(kKeyDVT);
    TBRQTestImageClass* homogen = Image(device, 14);
    const TDateTime day = Today() - 5;
    // If type 12 were the reference, this date would give tsKonstanzBeforeReference. The state is
    // tsReferenceImageMissing instead, so only type 11 counts, and the image passes at the end
    // although type 12 is still later.
    StoreType(homogen, 12, day + 3); // homogeneity acceptance later: not the reference
    StoreType(homogen, 3, day);
    Store(homogen, day);
    EXPECT_FALSE(homogen->Check());
    EXPECT_EQ(homogen->State, tsReferenceImageMissing);
    StoreType(homogen, 11, day + 1);
    EXPECT_FALSE(homogen->Check());
    EXPECT_EQ(homogen->State, tsKonstanzBeforeReference);
    StoreType(homogen, 11, day);
    EXPECT_TRUE(homogen->Check());
}

// One image goes through its states step by step, and each step builds on the files left by the
// one before, so the order of the blocks matters.
TEST_F(TestImage, StoredFileAndDateCodes)
{
    TBRQTestDeviceClass* device = Device(kKey2D);
    TBRQTestImageClass* image = Image(device, 8);
    const TDateTime day = Today() - 3;
    StoreType(image, 7, day);
    StoreType(image, 3, day + 1);

    EXPECT_FALSE(image->Check());
    EXPECT_EQ(image->State, tsKonstanzBeforeReference); // nothing stored: day 0 lies before the reference

    StoreType(image, 7, 0); // a reference dated day 0 is never later
    EXPECT_FALSE(image->Check());
    EXPECT_EQ(image->State, tsNotDone);
    StoreType(image, 7, day);

    Store(image, Common(image, day), false); // side file only
    EXPECT_FALSE(image->Check());
    EXPECT_EQ(image->State, tsImageMissing);

    StoreFileOnly(image);
    EXPECT_TRUE(image->Check());
    EXPECT_EQ(image->State, tsPassed);

    // A date in the future: the report is then earlier than the image.
    StoreType(image, 3, Today() + 5);
    // The report was moved to Today() + 5 first, which keeps it after the image at Today() + 2.
    // Only the future date is then left to fail.
    Store(image, Today() + 2);
    EXPECT_FALSE(image->Check());
    EXPECT_EQ(image->State, tsFutureDate);
}

TEST_F(TestImage, MissingImageModeNeedsAReason)
{
    TBRQTestImageClass* image = Image(Device(kKey2D), 7);
    // In this mode neither the image nor the acceptance document is asked for: none is stored
    // here, and the reason alone decides.
    image->MissingImage = true;
    EXPECT_FALSE(image->Check());
    EXPECT_EQ(image->State, tsMissingReason);
    image->MissingReason = QStringLiteral("Gerät defekt");
    EXPECT_TRUE(image->Check());
    EXPECT_EQ(image->State, tsPassed);
}

// Check returns true but leaves State at tsNotDone, so for an exempt rubric callers have to go by
// the return value and not by the state.
TEST_F(TestImage, ExemptRubricKeepsTheState)
{
    m_entries.push_back(MakeEntry(kKey2D, QStringLiteral("X")));
    m_entries.back()->ohnepruefunginfod = QStringLiteral("g");
    m_entries.back()->ohnepruefunginfou = QStringLiteral("2");
    TBRQTestDeviceClass* device = MakeDevice(*m_entries.back());
    for (int type : {7, 8, 9, 10}) {
        EXPECT_TRUE(Image(device, type)->Check()) << type;
        EXPECT_EQ(Image(device, type)->State, tsNotDone) << type;
    }
}

// A corrected item finds the documents of the first submission in the
// regular folder, for an open and for a confirmed correction alike.
TEST_F(TestImage, DefectItemsFallBackToTheRegularFolder)
{
    for (int status : {3, 5, 4}) {
        TBRQTestDeviceClass* device = Device(kKey2D);
        TBRQTestImageClass* image = Image(device, 8);
        const TDateTime day = Today() - 3;
        // The last argument true puts the file into the regular folder. The image itself is stored
        // after ApplyDefect and so goes into the defect's folder, which holds neither reference
        // nor report.
        StoreType(image, 7, day, true);
        StoreType(image, 3, day, true);
        BRQClient::_BRQ_MAENGEL_STRUCT defect;
        defect.id = 77;
        defect.status = status;
        image->ApplyDefect(defect);
        Store(image, day);
        EXPECT_TRUE(image->Check()) << status;
        EXPECT_EQ(image->State, tsPassed) << status;

        TBRQTestImageClass* reference = Image(device, 7);
        StoreType(reference, 1, day, true);
        reference->ApplyDefect(defect);
        Store(reference, day);
        EXPECT_TRUE(reference->Check()) << status;
    }
}

TEST_F(TestImage, DefectFolderIsSearchedFirst)
{
    TBRQTestDeviceClass* device = Device(kKey2D);
    TBRQTestImageClass* image = Image(device, 7);
    BRQClient::_BRQ_MAENGEL_STRUCT defect;
    defect.id = 5;
    defect.status = 3;
    image->ApplyDefect(defect);
    const TDateTime day = Today() - 3;
    // Read from here, the document would be 30 days older than the image and break the 7-day
    // limit. The check passes only if the copy in the defect folder wins.
    StoreType(image, 1, day - 30, true); // first submission: too far
    StoreType(image, 1, day, false);     // re-sent with the correction
    Store(image, day);
    EXPECT_TRUE(image->Check());
}
