/*
 * Follows an open defect through the import and saving of a corrected reference image. A
 * successful save marks the correction on both the checklist item and the device's entry copy, and
 * sends it to the test server when a token is present; a failed save must change neither and send
 * nothing. The fixture therefore plants the same defect record in both places before each test.
 */
#include "tests/support/RestTestEnvironment.h"
#include "tests/wizard/ImageTestPageSupport.h"

#include "foundation/core/SharedConstants.h"
#include "imaging/dialogs/TfmBRQErrorHelp.h"

using namespace imagepagetest;
using tervan::testserver::Endpoint;

namespace {

// A device whose reference image carries an open defect, with the acceptance
// report in the regular folder, and the test server for the report.
class ImageTestPageDefect : public ImagePageFixture {
protected:
    // The record has to be in the entry before MakeDevice reads it. Setting m_device here also
    // matters: Item() goes through Device(), which would otherwise build a plain device without
    // the defect.
    void SetUp() override
    {
        ImagePageFixture::SetUp();
        m_env = std::make_unique<RestTestEnvironment>();
        auto entry = MakeEntry(kKey2D);
        m_record.testtyp = ttUraufnahme;
        m_record.Mangel.id = 77;
        m_record.Mangel.status = dfDefectFound;
        m_record.Mangel.mangel_text = QStringLiteral("Referenzaufnahme unscharf");
        entry->mangelliste.push_back(m_record);
        m_device = MakeDevice(*entry);
        Item(ttUraufnahme)->ApplyDefect(m_record.Mangel);
        StoreType(Item(ttUraufnahme), ttAbnahmeXray, Day(2025, 6, 30), true);
    }

    void TearDown() override
    {
        m_env.reset();
        ImagePageFixture::TearDown();
    }

    int EntryCorrection() const { return m_device->EntryCopy->mangelliste.at(0).Mangel.corrected_by_praxis; }

    std::unique_ptr<RestTestEnvironment> m_env;
    BRQClient::_BRQ_MAENGEL_STRUCT_EX m_record;
};

} // namespace

TEST_F(ImageTestPageDefect, CorrectionIsRecordedAndReportedWithAValidToken)
{
    // The round without a token comes first, because the sign-in stays in force for the rest of
    // the test.
    for (bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in" : "no token");
        // Puts both copies of the defect back to uncorrected and empties the request log;
        // otherwise the second round would pass on the results of the first.
        Item(ttUraufnahme)->Mangel = m_record.Mangel;
        m_device->EntryCopy->mangelliste.at(0) = m_record;
        m_env->Server().ClearRequests();
        if (signedIn) {
            ASSERT_TRUE(m_env->SignIn());
        }

        auto page = MakePage(ttUraufnahme);
        const QString source = File(QStringLiteral("fixed.dcm"));
        ASSERT_TRUE(WriteGrayDicom(source));
        ASSERT_TRUE(Import(*page, source));
        ASSERT_EQ(CommitAndWait(*page), crSaved);
        EXPECT_TRUE(QFileInfo(Item(ttUraufnahme)->GetTestFilePath(ttUraufnahme, false)).path().endsWith("/mangel/77"));
        EXPECT_EQ(Item(ttUraufnahme)->Mangel.corrected_by_praxis, dfCorrectedNotUploaded);
        EXPECT_EQ(EntryCorrection(), dfCorrectedNotUploaded);
        // Wait before counting: without a token, a count of zero means something only once pending
        // updates are done.
        ASSERT_TRUE(wizardtest::WaitForDefectUpdates());
        const auto requests = m_env->Server().Requests(Endpoint::SaveMangelInfo);
        // Fatal on mismatch, so front() below is not reached with an empty list.
        ASSERT_EQ(requests.size(), signedIn ? 1u : 0u);
        if (signedIn) {
            EXPECT_EQ(requests.front().method, "PATCH");
            EXPECT_NE(requests.front().body.find("77"), std::string::npos);
        }
    }
}

TEST_F(ImageTestPageDefect, FailedSaveReportsNothing)
{
    // Signed in on purpose, so that a missing request comes from the failed save and not from a
    // missing token.
    ASSERT_TRUE(m_env->SignIn());
    auto page = MakePage(ttUraufnahme);
    const QString source = File(QStringLiteral("fixed.dcm"));
    ASSERT_TRUE(WriteGrayDicom(source));
    ASSERT_TRUE(Import(*page, source));
    // A folder where the image belongs: no rename can replace it.
    ASSERT_TRUE(QDir().mkpath(Stored(ttUraufnahme)));

    EXPECT_EQ(CommitAndWait(*page), crFailed);
    EXPECT_EQ(page->GetErrorHelp()->Title(), TfmBRQErrorHelp::TopicTitle(3));
    // The page stays modified, so the imported image still counts as unsaved after the failure.
    EXPECT_TRUE(page->IsModified());
    EXPECT_EQ(Item(ttUraufnahme)->Mangel.corrected_by_praxis, 0);
    EXPECT_EQ(EntryCorrection(), 0);
    ASSERT_TRUE(wizardtest::WaitForDefectUpdates());
    EXPECT_EQ(m_env->Server().RequestCount(Endpoint::SaveMangelInfo), 0u);
    EXPECT_FALSE(QFileInfo::exists(SidecarJson::PathFor(Stored(ttUraufnahme))));
}
