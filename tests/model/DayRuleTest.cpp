#include "tests/model/TestModelFixture.h"

#include "model/TBRQDokuTestClass.h"

using namespace testmodel;

namespace {

class DayRule : public TestModelFixture {
protected:
    TBRQTestDeviceClass* Device(int key)
    {
        m_entries.push_back(MakeEntry(key, QStringLiteral("D%1").arg(m_entries.size())));
        return MakeDevice(*m_entries.back());
    }

    // A stored file whose side file carries a date with a time of day, as
    // older side files or other writers may hold it.
    static void StoreAt(const QString& storedPath, TDateTime at)
    {
        ASSERT_TRUE(WriteBytes(storedPath, QByteArrayLiteral("stored")));
        const QByteArray text = "{\"imagedate\":\""
            + FormatDateTime(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"), at).toUtf8() + "\"}\r\n";
        ASSERT_TRUE(WriteBytes(SidecarJson::PathFor(storedPath), text));
    }

    std::vector<std::unique_ptr<TBRQZyklusDeviceEntryClass>> m_entries;
};

enum class Rule { Age, AcceptanceOrder, DoseDue };

} // namespace

// Every day rule counts calendar days, the difference of day numbers: a time of
// day on a stored date never moves a boundary by one.
TEST_F(DayRule, TimeOfDayNeverMovesABoundary)
{
    struct Row {
        Rule rule;
        TDateTime item;    // patient image or reference image; unused for the dose rule
        TDateTime related; // acceptance document, or the acceptance report of the dose rule
        int state;
        const char* what;
    };
    const TDateTime today = Today();
    const Row rows[] = {
        {Rule::Age, today - 101 + 0.5, 0, tsOlderThan3MonthsHint, "101 calendar days, taken at noon"},
        {Rule::Age, today - 100 + 0.75, 0, tsPassed, "100 calendar days, taken in the evening"},
        {Rule::Age, today - 181 + 0.9, 0, tsOlderThan3Months, "181 calendar days, taken late"},
        {Rule::AcceptanceOrder, today - 20, today - 28 + 0.75, tsAbnahmeDocBeforeReference,
         "document 8 calendar days before the image, written in the evening"},
        {Rule::AcceptanceOrder, today - 20 + 0.75, today - 12, tsAbnahmeDocTooFar,
         "document 8 calendar days after an image taken in the evening"},
        {Rule::AcceptanceOrder, today - 20 + 0.75, today - 27, tsPassed, "7 calendar days"},
        {Rule::DoseDue, 0, today - 396 + 0.5, tsDocumentMissing, "report 396 calendar days old, written at noon"},
        {Rule::DoseDue, 0, today - 395 + 0.9, tsPassed, "report 395 calendar days old"},
    };
    for (const Row& row : rows) {
        switch (row.rule) {
        case Rule::Age: {
            TBRQTestClass* image = Device(kKey2D)->FindTestByType(ttPatient1);
            StoreAt(image->FilePath, row.item);
            image->SetState(tsPassed);
            image->CheckTestDate();
            EXPECT_EQ(image->State, row.state) << row.what;
            break;
        }
        case Rule::AcceptanceOrder: {
            TBRQTestClass* image = Device(kKey2D)->FindTestByType(ttUraufnahme);
            StoreAt(image->GetTestFilePath(ttAbnahmeXray, false), row.related);
            StoreAt(image->FilePath, row.item);
            EXPECT_EQ(image->Check(), row.state == tsPassed) << row.what;
            EXPECT_EQ(image->State, row.state) << row.what;
            break;
        }
        case Rule::DoseDue: {
            auto* dose = dynamic_cast<TBRQDokuTestClass*>(Device(kKeyDVT)->FindTestByType(ttDosisBlenden));
            ASSERT_NE(dose, nullptr);
            StoreAt(dose->GetTestFilePath(ttAbnahmeXray, true), row.related);
            EXPECT_EQ(dose->IsDosisBlendenDue(), row.state == tsDocumentMissing) << row.what;
            EXPECT_EQ(dose->Check(), row.state == tsPassed) << row.what;
            EXPECT_EQ(dose->State, row.state) << row.what;
            break;
        }
        }
    }
}
