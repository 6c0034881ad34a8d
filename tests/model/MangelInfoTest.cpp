// The body of the defect update and the defect operations of a device entry.

#include "model/TBRQMangelInfoClass.h"

#include "foundation/core/JsonWriter.h"

#include <gtest/gtest.h>

namespace {

// The whole output is compared, so key order counts as well as values. The fields that are set but
// not sent would show up as extra bytes.
TEST(MangelInfo, BodyBytesInMemberOrder)
{
    TBRQMangelInfoClass info;
    info.Mangel.id = 17;
    info.Mangel.status = 3;
    info.Mangel.corrected_by_praxis = 4;
    info.Mangel.mangel_text = QStringLiteral("Blende fehlt");
    info.Mangel.registerdate = 45000; // never written
    info.Mangel.correction_uploaded = 1;
    info.Mangel.spare_text1 = QStringLiteral("not sent");
    info.testtyp = 13;
    info.zyklusgeraetid = QStringLiteral("ZG");
    info.zyklusid = QStringLiteral("Z");
    info.geraetid = QStringLiteral("G");
    info.folge = 2;
    // Some keys differ from the member names: zyklusgeraetid goes out as zyklusdeviceguid,
    // zyklusid as zyklusguid and geraetid as deviceguid.
    EXPECT_EQ(WriteJson(info.MangelToJson()),
              QByteArray(R"({"id":17,"testtyp":13,"mangel":{"status":3,"corrected_by_praxis":4,"text":"Blende fehlt"},)"
                         R"("device":{"zyklusdeviceguid":"ZG","zyklusguid":"Z","deviceguid":"G","folge":2}})"));
}

TEST(MangelInfo, FreshReportCarriesClearedEntryAndEscapedText)
{
    // The server client copies only the defect: device part and testtyp stay cleared.
    TBRQMangelInfoClass info;
    info.Mangel.id = 5;
    info.Mangel.status = 3;
    info.Mangel.corrected_by_praxis = 2;
    info.Mangel.mangel_text = QStringLiteral("Röhre \"B\"");
    // Cleared members are still written, as 0 or an empty string, so the body keeps the same keys.
    // The umlaut leaves as an ASCII escape.
    EXPECT_EQ(WriteJson(info.MangelToJson()),
              QByteArray(R"({"id":5,"testtyp":0,"mangel":{"status":3,"corrected_by_praxis":2,"text":"R\u00f6hre \"B\""},)"
                         R"("device":{"zyklusdeviceguid":"","zyklusguid":"","deviceguid":"","folge":0}})"));

    // Clear resets the defect and testtyp, not the entry part.
    info.testtyp = 4;
    info.geraetid = QStringLiteral("G");
    info.Clear();
    EXPECT_EQ(info.testtyp, 0);
    EXPECT_EQ(info.Mangel, BRQClient::_BRQ_MAENGEL_STRUCT());
    EXPECT_EQ(info.geraetid, QStringLiteral("G"));
    // An empty text is an empty string, never null.
    EXPECT_TRUE(WriteJson(info.MangelToJson()).contains(R"("text":"")"));
}

// In these cases a defect is open with status 3 unless corrected_by_praxis is 2. The value 4 does
// not close it, and status 5 or 1 is not open whatever the second value.
TEST(DefectOperations, OpenDefectRules)
{
    struct Case {
        int status;
        int corrected;
        bool open;
    } cases[] = {{3, 0, true}, {3, 4, true}, {3, 2, false}, {5, 0, false}, {5, 4, false}, {1, 0, false}};
    for (const Case& c : cases) {
        // A new entry per case, so a single record decides the answer.
        TBRQZyklusDeviceEntryClass entry;
        BRQClient::_BRQ_MAENGEL_STRUCT_EX record;
        record.testtyp = 7;
        record.Mangel.id = 1;
        record.Mangel.status = c.status;
        record.Mangel.corrected_by_praxis = c.corrected;
        entry.mangelliste.push_back(record);
        EXPECT_EQ(entry.HasOpenDefect(), c.open) << c.status << "/" << c.corrected;
    }
}

TEST(DefectOperations, UpdateDefectChangesOnlyTheFirstMatch)
{
    TBRQZyklusDeviceEntryClass entry;
    // Both records carry id 40 and differ only in test type. The update holds no test type, so the
    // id alone picks the record and the first one wins.
    for (int testtyp : {7, 8}) {
        BRQClient::_BRQ_MAENGEL_STRUCT_EX record;
        record.testtyp = testtyp;
        record.Mangel.id = 40;
        record.Mangel.status = 3;
        entry.mangelliste.push_back(record);
    }
    BRQClient::_BRQ_MAENGEL_STRUCT update;
    update.id = 40;
    update.status = 3;
    update.corrected_by_praxis = 4;
    update.mangel_text = QStringLiteral("korrigiert");
    EXPECT_TRUE(entry.UpdateDefect(update));
    EXPECT_EQ(entry.mangelliste[0].testtyp, 7); // the test type stays
    // The whole defect is replaced, not just the fields set above.
    EXPECT_EQ(entry.mangelliste[0].Mangel, update);
    EXPECT_EQ(entry.mangelliste[1].Mangel.corrected_by_praxis, 0);
    EXPECT_TRUE(entry.HasOpenDefect());

    // An id that is not in the list changes nothing and is reported as false.
    update.id = 41;
    EXPECT_FALSE(entry.UpdateDefect(update));
    update.id = 40;
    // This closes the first record. The second still has status 3 and corrected_by_praxis 0, so it
    // keeps the entry open.
    update.corrected_by_praxis = 2;
    entry.UpdateDefect(update);
    EXPECT_TRUE(entry.HasOpenDefect()); // the second record is still open
}

} // namespace
