/*
 * Checks which code an image page's Validate() returns for a typed date, a picture and the files
 * stored around its test. A table drives the main test: for each row the related files are stored
 * first, then a fresh page is bound to the item and waited for, and only then do the picture and
 * the date go in. The second test spoils one side file on disk and looks at the date its report
 * then counts with.
 */
#include "tests/wizard/ImageTestPageSupport.h"

#include "foundation/core/SharedConstants.h"

using namespace imagepagetest;

namespace {

class ImageTestPageValidate : public ImagePageFixture {};

struct Related {
    int type;
    TDateTime date;
    bool regular = false;
};

struct Case {
    // Goes into the failure trace only and is not unique: "no report" names two rows, which the
    // type and the expected code tell apart.
    const char* name;
    int device;
    int type;
    QString entered;
    std::vector<Related> stored;
    int expected;
    bool withImage = true;
    // 0 leaves the item without a defect; another value becomes the status of the defect applied
    // to it.
    int defect = 0;
};

} // namespace

TEST_F(ImageTestPageValidate, RowByRowOnSideFiles)
{
    // The clock stands at 8 July 2025, 10:30.
    const TDateTime jun1 = Day(2025, 6, 1), jun4 = Day(2025, 6, 4), jun5 = Day(2025, 6, 5), jun9 = Day(2025, 6, 9),
                    jun10 = Day(2025, 6, 10);
    // Some rows also fix which check comes first. "reference later" has no report stored either,
    // yet the reference is what gets named. For the reports, 1 June to 8 June is 7 days and
    // passes, 9 June is the 8th day and fails. Counted back from the clock, the patient rows are
    // 188, 129 and 37 days old, so they fall above 180, above 100 and below both limits.
    const std::vector<Case> cases = {
        {"no image", kKey2D, ttUraufnahme, "08.06.2025", {{ttAbnahmeXray, jun1}}, tsImageMissing, false},
        {"no date", kKey2D, ttUraufnahme, "", {{ttAbnahmeXray, jun1}}, tsNoDate},
        {"future", kKey2D, ttUraufnahme, "09.07.2025", {{ttAbnahmeXray, jun1}}, tsFutureDate},
        {"no report", kKey2D, ttUraufnahme, "08.06.2025", {}, tsAbnahmeDocumentMissing},
        {"7 days after report", kKey2D, ttUraufnahme, "08.06.2025", {{ttAbnahmeXray, jun1}}, tsPassed},
        {"8 days after report", kKey2D, ttUraufnahme, "09.06.2025", {{ttAbnahmeXray, jun1}}, tsAbnahmeDocBeforeReference},
        {"8 days before report", kKey2D, ttUraufnahme, "01.06.2025", {{ttAbnahmeXray, jun9}}, tsAbnahmeDocTooFar},
        {"report in the regular folder of a defect", kKey2D, ttUraufnahme, "02.06.2025",
         {{ttAbnahmeXray, jun1, true}}, tsPassed, true, dfDefectFound},
        {"report in the regular folder of a confirmed defect", kKey2D, ttUraufnahme, "02.06.2025",
         {{ttAbnahmeXray, jun1, true}}, tsPassed, true, dfCorrectionConfirmed},
        {"no reference", kKey2D, ttKonstanzImage1, "05.06.2025", {{ttKonstanzReport1, jun10}}, tsReferenceImageMissing},
        {"reference later", kKey2D, ttKonstanzImage1, "05.06.2025", {{ttUraufnahme, jun10}}, tsKonstanzBeforeReference},
        {"no report", kKey2D, ttKonstanzImage1, "05.06.2025", {{ttUraufnahme, jun1}}, tsDocumentMissing},
        {"report earlier", kKey2D, ttKonstanzImage1, "05.06.2025", {{ttUraufnahme, jun1}, {ttKonstanzReport1, jun4}},
         tsKonstanzDocBeforeImage},
        {"sibling on the same day", kKey2D, ttKonstanzImage1, "05.06.2025",
         {{ttUraufnahme, jun1}, {ttKonstanzReport1, jun10}, {ttKonstanzImage3, jun5}}, tsDateInKonstanz3},
        {"first sibling wins", kKey2D, ttKonstanzImage1, "05.06.2025",
         {{ttUraufnahme, jun1}, {ttKonstanzReport1, jun10}, {ttKonstanzImage2, jun5}, {ttKonstanzImage3, jun5}},
         tsDateInKonstanz2},
        {"sibling another day", kKey2D, ttKonstanzImage1, "05.06.2025",
         {{ttUraufnahme, jun1}, {ttKonstanzReport1, jun10}, {ttKonstanzImage2, jun4}}, tsPassed},
        {"constancy passes", kKey2D, ttKonstanzImage1, "05.06.2025", {{ttUraufnahme, jun1}, {ttKonstanzReport1, jun5}},
         tsPassed},
        {"dvt reference is the contrast image", kKeyDVT, 13, "05.06.2025", {{ttUraufnahme, jun1}},
         tsReferenceImageMissing},
        {"dvt with reference", kKeyDVT, 13, "05.06.2025", {{ttAbnahmeKontrast, jun1}}, tsDocumentMissing},
        {"dvt contrast sibling", kKeyDVT, 13, "05.06.2025",
         {{ttAbnahmeKontrast, jun1}, {ttKonstanzReport1, jun5}, {ttKonstanzKontrast2, jun5}}, tsDateInKontrast2},
        {"patient above 180 days", kKey2D, ttPatient1, "01.01.2025", {}, tsOlderThan3Months},
        {"patient above 100 days", kKey2D, ttPatient1, "01.03.2025", {}, tsOlderThan3MonthsHint},
        {"patient recent", kKey2D, ttPatient1, "01.06.2025", {}, tsPassed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one folder, so files left by the row before would count as stored for
        // this one.
        QDir(m_dataDir + QStringLiteral("/Z1")).removeRecursively();
        TBRQTestDeviceClass* device = MakeDevice(c.device);
        TBRQTestClass* item = device->FindTestByType(c.type);
        ASSERT_NE(item, nullptr);
        // The defect comes before the files, so StoreType() already works on an item that carries
        // it; the row's regular flag then tells it where the report goes.
        if (c.defect) {
            BRQClient::_BRQ_MAENGEL_STRUCT defect;
            defect.id = 5;
            defect.status = c.defect;
            item->ApplyDefect(defect);
        }
        for (const Related& related : c.stored)
            StoreType(item, related.type, related.date, related.regular);
        TfrmBRQDeviceKonstanzTest page(nullptr);
        page.BindTest(item);
        ASSERT_TRUE(WaitIdle(page));
        if (c.withImage)
            page.imgPreview->SetImage(GrayPicture(4, 4));
        page.edDateTime->setText(c.entered);
        EXPECT_EQ(page.Validate(), c.expected);
    }
}

TEST_F(ImageTestPageValidate, UnreadableSideFileCountsAsDayZero)
{
    TBRQTestClass* item = Item(ttUraufnahme);
    StoreType(item, ttAbnahmeXray, Day(2025, 6, 1));
    ASSERT_TRUE(WriteBytes(SidecarJson::PathFor(item->GetTestFilePath(ttAbnahmeXray, false)), "{kaputt"));
    auto page = MakePage(ttUraufnahme);
    page->imgPreview->SetImage(GrayPicture(4, 4));
    // One day after the report's real date, which would pass with a readable side file. The
    // expected code is the one the table has for a report 8 days old, because day zero lies far
    // further back.
    page->edDateTime->setText(QStringLiteral("02.06.2025"));
    EXPECT_EQ(page->Validate(), tsAbnahmeDocBeforeReference);
}
