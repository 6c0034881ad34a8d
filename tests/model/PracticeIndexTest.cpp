// Reads the practice index fixtures and checks the records field by field.

#include "model/TBRQPraxisInfoClass.h"

#include "foundation/core/JsonWriter.h"
#include "tests/model/ModelTestSupport.h"

#include <gtest/gtest.h>

using modeltest::LoadFixture;
using modeltest::ParseOrFail;

namespace {

// The time parts default to zero, so At(2024, 1, 15) stands for midnight of that day, which is
// what a date without a time is expected to give. The arguments go to EncodeDateTime unchanged.
TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0)
{
    return EncodeDateTime(y, m, d, h, n, s);
}

// The cycle's own id and the zyklusid of the panoramic device are both compared with this one
// constant, so the two must agree in the fixture.
const QString kCycle1 = QStringLiteral("c1a2b3d4-0001-4e5f-8a9b-0c1d2e3f4a5b");
const QString kPractice = QStringLiteral("5f0c2a8e-7d1b-4c39-9a54-1e2f3b4c5d6e");

// The framework builds a new fixture object for each test, so each starts from a freshly parsed
// practice, and a change made in one test cannot reach the next.
class PracticeIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The parsed tree is local to SetUp and is destroyed before the test body runs. The tests
        // therefore also rely on the practice having copied what it needs; a pointer kept into the
        // tree would dangle by then.
        const JsonValue index = LoadFixture(QStringLiteral("practice_index.json"));
        praxis.ParsePraxisJson(&index);
    }
    TBRQPraxisInfoClass praxis;
};

TEST_F(PracticeIndexTest, PracticeScalars)
{
    EXPECT_EQ(praxis.stammid, kPractice);
    // Leading zeros do not switch the number to octal: "0042" is 42, whereas octal digits 42 would
    // be 34.
    EXPECT_EQ(praxis.stammnr, 42); // "0042"
    EXPECT_EQ(praxis.name1, QStringLiteral("Zahnarztpraxis Dr. Müller"));
    // A null text member and a missing one differ: null becomes the four letters, a missing member
    // becomes the empty string. Code that shows such a text must expect the word itself.
    EXPECT_EQ(praxis.name2, QStringLiteral("null")); // a JSON null read as text
    EXPECT_EQ(praxis.name3, QString());
    EXPECT_EQ(praxis.name4, QString()); // missing
    EXPECT_EQ(praxis.strasse, QStringLiteral("Königsallee"));
    EXPECT_EQ(praxis.hausnr, QStringLiteral("12")); // a number gives its digits
    EXPECT_EQ(praxis.plz, QStringLiteral("40212"));
    EXPECT_EQ(praxis.ort, QStringLiteral("Düsseldorf"));
    EXPECT_EQ(praxis.email, QStringLiteral("praxis@mueller-zahn.example"));
    // The time of day is a fraction of a day held in a double, so dates are compared with a
    // tolerance of a few units in the last place, not bit by bit.
    EXPECT_DOUBLE_EQ(praxis.userdatum, At(2024, 2, 14, 9, 31, 7));
}

TEST_F(PracticeIndexTest, PracticeEntriesMailAndUser)
{
    EXPECT_EQ(praxis.StammArtEntry.keynr, 2);
    EXPECT_EQ(praxis.StammArtEntry.text01, QStringLiteral("Gemeinschaftspraxis"));
    EXPECT_DOUBLE_EQ(praxis.StammArtEntry.userdatum, 0); // not read for key/text entries
    EXPECT_EQ(praxis.KammerEntry.keynr, 10);                // the string "10"
    EXPECT_EQ(praxis.KammerEntry.text01, QStringLiteral("5")); // the number 5

    EXPECT_EQ(praxis.CommunicationEMail.email, QStringLiteral("roentgen@mueller-zahn.example"));
    // Number fields do not convert a JSON boolean, so true falls back to 0. The text "1" does
    // count, as the member tests further down show for this same field.
    EXPECT_EQ(praxis.CommunicationEMail.validated, 0); // true is no number
    EXPECT_EQ(praxis.CommunicationEMail.validateurl, QStringLiteral("https://zaes.example/validate/?t=abc"));

    const TDjangoUserClass& user = praxis.DjangoUserInfo;
    EXPECT_EQ(user.id, 317);
    EXPECT_EQ(user.username, QStringLiteral("praxis0042"));
    EXPECT_EQ(user.email, QStringLiteral("praxis@mueller-zahn.example"));
    EXPECT_EQ(user.first_name, QStringLiteral("Anna"));
    EXPECT_EQ(user.last_name, QStringLiteral("Müller"));
    // The record holds a single group, although the account's JSON has a "groups" member that may
    // be a list. The user record tests show how a list of several is folded into one.
    EXPECT_EQ(user.group_id, 4);
    EXPECT_EQ(user.group_name, QStringLiteral("Praxis"));
    // Flags are read from text without regard to case, but a number does not count as true. That
    // is why the superuser flag stays false for 1 while "TRUE" sets the active flag.
    EXPECT_FALSE(user.is_staff);     // "FALSE"
    EXPECT_TRUE(user.is_active);     // "TRUE"
    EXPECT_FALSE(user.is_superuser); // the number 1
    EXPECT_DOUBLE_EQ(user.date_joined, At(2021, 6, 1, 8, 0, 0));
    // The wall clock digits are kept as written, so 14:07:09 stays 14:07:09 whatever offset
    // follows it. Comparing two such times is only meaningful if they were written with the same
    // offset.
    EXPECT_DOUBLE_EQ(user.last_login, At(2024, 3, 5, 14, 7, 9)); // offset not applied
}

TEST_F(PracticeIndexTest, IndexJsonKeepsTheWholeObject)
{
    const JsonValue original = LoadFixture(QStringLiteral("practice_index.json"));
    // The stored text is compared with the writer's output for the parsed tree, not with the bytes
    // of the fixture file, so blanks and line breaks in the file play no part.
    EXPECT_EQ(praxis.IndexJson, WriteJsonText(original));
    // No field checked in these tests corresponds to this member. It shows that the stored text is
    // made from the whole object and not put together from the fields that were read.
    EXPECT_TRUE(praxis.IndexJson.contains(QStringLiteral("\"abrechnungsnr\"")));
    const JsonValue reread = ParseOrFail(praxis.IndexJson.toUtf8());
    EXPECT_EQ(reread, original);
}

TEST_F(PracticeIndexTest, CycleFields)
{
    const TBRQZyklusClass& z = praxis.ZyklusEntry;
    EXPECT_EQ(z.zyklusid, kCycle1);
    EXPECT_EQ(z.praxisid, kPractice);
    // The trailing hyphen belongs to the value. Joined with folge it gives a name such as
    // "Q2024-3", as the device folder in the follow-up test shows, so trimming it here would
    // change that path.
    EXPECT_EQ(z.zyklus, QStringLiteral("Q2024-"));
    EXPECT_EQ(z.folge, 2);
    EXPECT_DOUBLE_EQ(z.anford, At(2024, 1, 15));
    EXPECT_DOUBLE_EQ(z.anfordeingang, At(2024, 1, 22, 10, 15, 0));
    // The next lines show several ways to have no date, and each ends as 0. An impossible date is
    // not rolled forward: 30 February does not become 1 March.
    EXPECT_DOUBLE_EQ(z.anfordm1, 0); // null
    EXPECT_DOUBLE_EQ(z.anfordm2, 0); // empty string
    EXPECT_DOUBLE_EQ(z.anfordm3, 0); // 30 February
    EXPECT_DOUBLE_EQ(z.nachford, At(2024, 4, 1));
    EXPECT_DOUBLE_EQ(z.nachfordeingang, 0); // false
    EXPECT_DOUBLE_EQ(z.nachfordm1, 0);
    EXPECT_DOUBLE_EQ(z.nachfordm2, 0);
    EXPECT_DOUBLE_EQ(z.nachfordm3, 0);
    EXPECT_EQ(z.statususer, QStringLiteral("pruefer.schmidt"));
    EXPECT_DOUBLE_EQ(z.statusdatum, At(2024, 3, 1, 12, 0, 0));
    EXPECT_EQ(z.zyklusstatususer, QStringLiteral("17"));
    EXPECT_DOUBLE_EQ(z.zyklusstatusdatum, At(2024, 3, 2, 8, 30, 0));
    EXPECT_DOUBLE_EQ(z.userdatum, At(2024, 3, 2, 8, 30, 1));
    // These three fields come from the nested object "zustaendig_mitarbeiter", not from members of
    // the cycle itself. The edge tests at the end show what happens when that object is null or
    // incomplete.
    EXPECT_EQ(z.mitarbeiter_name, QStringLiteral("Petra Schmidt"));
    EXPECT_EQ(z.mitarbeiter_auth_user_id, 55);
    EXPECT_EQ(z.mitarbeiter_email, QStringLiteral("p.schmidt@zaes.example"));
    EXPECT_FALSE(z.is_all_devices_uploaded);
    EXPECT_EQ(z.PrueferA.keynr, 3);
    EXPECT_EQ(z.PrueferA.text01, QStringLiteral("Dr. Weber"));
    // A null entry is not treated like a null text: its text01 ends up empty, not as the word
    // "null", because there is no text01 member to read.
    EXPECT_EQ(z.PrueferD.keynr, 0); // null
    EXPECT_EQ(z.PrueferD.text01, QString());
    EXPECT_EQ(z.StatusEntry.keynr, 20);
    EXPECT_EQ(z.StatusEntry.text01, QStringLiteral("Angefordert"));
    EXPECT_EQ(z.StatusZyklusEntry.keynr, 0); // missing
    EXPECT_EQ(z.kammerstatus, 1);
    EXPECT_EQ(z.prueferstatus, 2); // the string "2"
    EXPECT_TRUE(z.RefusedDevices.isEmpty());
    // The device tests pick elements 0, 1 and 2 without checking the length themselves, so this
    // count is what tells a maintainer that the fixture still has them.
    ASSERT_EQ(z.ZyklusgeraetEntry.size(), 3u);
}

TEST_F(PracticeIndexTest, PanoramicDevice)
{
    const TBRQZyklusDeviceEntryClass& e = *praxis.ZyklusEntry.ZyklusgeraetEntry.at(0);
    EXPECT_EQ(e.zyklusgeraetid, QStringLiteral("d0000001-aaaa-4bbb-8ccc-000000000001"));
    EXPECT_EQ(e.zyklusid, kCycle1);
    EXPECT_EQ(e.geraetid, QStringLiteral("e0000001-1111-4222-8333-000000000001"));
    // This number is data from the JSON and not the position in the list, which starts at 0. The
    // list is not sorted by it either: the third device has 0 here and still comes last.
    EXPECT_EQ(e.geraetindex, 1);
    EXPECT_DOUBLE_EQ(e.userdatum, At(2024, 1, 15, 8, 0, 0));
    EXPECT_EQ(e.standort, QStringLiteral("Raum 2 (OPG)"));
    EXPECT_FALSE(e.folie);
    EXPECT_TRUE(e.sensor); // "true"
    // The cycle's values, not the element's own members of those names.
    EXPECT_EQ(e.zyklus, QStringLiteral("Q2024-"));
    EXPECT_EQ(e.folge, 2);
    EXPECT_EQ(e.praxisid, kPractice);
    // The texts are kept as they are read, without trimming: the leading blank in " 1" survives.
    // The checks for required parts below therefore work on raw values.
    EXPECT_EQ(e.ohnepruefunginfou, QString());
    EXPECT_EQ(e.ohnepruefunginfod, QStringLiteral(" 1"));
    EXPECT_EQ(e.ohnepruefunginfoa, QStringLiteral("x"));
    EXPECT_EQ(e.ohnepruefunginfof, QStringLiteral("null"));
    EXPECT_EQ(e.ohnepruefunginfop, QStringLiteral("2"));
    // The answers come from the raw texts. On the other two devices "g", "G" and "1" lift a
    // requirement while "ja" does not; here both of these parts remain required.
    EXPECT_TRUE(e.IsAbnahmeRequired());
    EXPECT_TRUE(e.IsKonstanzRequired());
    EXPECT_FALSE(e.IsPatientImagesRequired());
    // Type key 20, checked below, is not a volume device, and neither is 10 on the next device.
    // The follow-up fixture shows key 50 giving true.
    EXPECT_FALSE(e.IsDVT());
    // Parsing leaves these two at their defaults: the upload status equals a newly built one and
    // the test device pointer is null, so it must be checked before use.
    EXPECT_EQ(e.UploadStatus, BRQClient::_DEVICE_UPLOAD_STATUS());
    EXPECT_EQ(e.TestDevice, nullptr);

    const TBRQDeviceEntryClass& d = e.DeviceEntry;
    EXPECT_EQ(d.geraetnr, 1001);
    EXPECT_EQ(d.seriennr, QStringLiteral("A10"));
    EXPECT_EQ(d.sensorseriennr, QString());
    EXPECT_EQ(d.statususer, QStringLiteral("admin"));
    EXPECT_DOUBLE_EQ(d.statusdatum, At(2023, 11, 20, 16, 45, 0));
    EXPECT_DOUBLE_EQ(d.userdatum, At(2023, 11, 20, 16, 45, 1));
    // The master record has its own pair of flags, apart from those of the cycle's device entry.
    // Here they are exactly opposite (entry false and true, master true and false), so reading one
    // pair into the other would fail.
    EXPECT_TRUE(d.folie);   // the string "True"
    EXPECT_FALSE(d.sensor); // the number 1
    EXPECT_EQ(d.DeviceNameEntry.keynr, 5);
    EXPECT_EQ(d.DeviceNameEntry.text01, QStringLiteral("Panoramix 3000"));
    EXPECT_EQ(d.DeviceArtEntry.keynr, 2);
    EXPECT_EQ(d.DeviceArtEntry.text01, QStringLiteral("Panoramaschichtgerät"));
    EXPECT_EQ(d.DeviceTypEntry.keynr, 20);
    EXPECT_EQ(d.DeviceTypEntry.text01, QStringLiteral("OPG"));
    EXPECT_EQ(d.DeviceManufacturerEntry.keynr, 8);
    EXPECT_EQ(d.DeviceManufacturerEntry.text01, QStringLiteral("Dentaray GmbH"));
    EXPECT_EQ(d.DeviceStatusEntry.keynr, 1);
    EXPECT_EQ(d.DeviceStatusEntry.text01, QStringLiteral("In Betrieb"));

    // A fatal check, because the lines below index elements 0 and 1 directly and would read past
    // the end of a shorter list.
    ASSERT_EQ(e.DokuEntries.size(), 2u);
    const TBRQZyklusDeviceDokuClass& doc1 = *e.DokuEntries[0];
    EXPECT_EQ(doc1.zyklusgeraetdokuid, QStringLiteral("f0000001-0000-4000-8000-000000000001"));
    EXPECT_EQ(doc1.zyklusgeraetid, e.zyklusgeraetid);
    EXPECT_EQ(doc1.dokuindex, 1);
    // The document's own keynr and the key of its kind are separate numbers, here 3 and 1. Neither
    // may be filled from the other.
    EXPECT_EQ(doc1.keynr, 3);
    EXPECT_DOUBLE_EQ(doc1.datum, At(2023, 10, 4));
    EXPECT_DOUBLE_EQ(doc1.eingang, At(2024, 1, 30, 11, 2, 0));
    EXPECT_DOUBLE_EQ(doc1.mahnung1, 0);
    EXPECT_DOUBLE_EQ(doc1.mahnung2, 0);
    EXPECT_EQ(doc1.info, QStringLiteral("Abnahmeprüfung nach Austausch der Röhre"));
    EXPECT_DOUBLE_EQ(doc1.userdatum, At(2024, 1, 30, 11, 2, 5));
    EXPECT_EQ(doc1.DokuartEntries.keynr, 1);
    EXPECT_EQ(doc1.DokuartEntries.text01, QStringLiteral("Abnahmeprüfung"));
    EXPECT_EQ(doc1.DokuartEntries.analogtext, QStringLiteral("Film"));
    EXPECT_EQ(doc1.DokuartEntries.digitaltext, QStringLiteral("Sensor"));
    // A documentation kind does read its userdatum, unlike the plain key/text entries, where the
    // field stays 0 after parsing.
    EXPECT_DOUBLE_EQ(doc1.DokuartEntries.userdatum, At(2018, 5, 1));

    const TBRQZyklusDeviceDokuClass& doc2 = *e.DokuEntries[1];
    EXPECT_EQ(doc2.dokuindex, 0); // "2.0" is no integer
    EXPECT_EQ(doc2.keynr, 4);
    EXPECT_DOUBLE_EQ(doc2.datum, At(2024, 1, 10));
    EXPECT_EQ(doc2.info, QStringLiteral("7"));
    EXPECT_DOUBLE_EQ(doc2.userdatum, 0);
    // Two kinds: the second one's values stand, its missing members as defaults.
    EXPECT_EQ(doc2.DokuartEntries.keynr, 2);
    EXPECT_EQ(doc2.DokuartEntries.text01, QStringLiteral("Konstanzprüfung"));
    EXPECT_EQ(doc2.DokuartEntries.analogtext, QStringLiteral("null"));
    EXPECT_EQ(doc2.DokuartEntries.digitaltext, QString());

    // testtyp 0 is dropped.
    ASSERT_EQ(e.mangelliste.size(), 1u);
    const BRQClient::_BRQ_MAENGEL_STRUCT_EX& m = e.mangelliste[0];
    // The test type sits on the outer struct while the defect's details sit in its inner member.
    // An element is kept or dropped by the outer value alone in the cases shown: 0, negative and
    // missing are dropped.
    EXPECT_EQ(m.testtyp, 7);
    EXPECT_EQ(m.Mangel.id, 12);
    EXPECT_EQ(m.Mangel.status, 3);
    EXPECT_EQ(m.Mangel.corrected_by_praxis, 0);
    EXPECT_EQ(m.Mangel.mangel_text, QStringLiteral("Uraufnahme unscharf"));
    EXPECT_DOUBLE_EQ(m.Mangel.registerdate, At(2024, 3, 1, 12, 0, 0));
    EXPECT_EQ(m.Mangel.correction_uploaded, 0);
    EXPECT_DOUBLE_EQ(m.Mangel.spare_date, 0);
    EXPECT_TRUE(m.Mangel.spare_text1.isEmpty());
    EXPECT_TRUE(m.Mangel.spare_text2.isEmpty());
    // One open defect is enough. Here it has status 3 and corrected_by_praxis 0; the next device's
    // defect, with 5 and 2, does not count as open.
    EXPECT_TRUE(e.HasOpenDefect());
}

TEST_F(PracticeIndexTest, IntraoralDevice)
{
    const TBRQZyklusDeviceEntryClass& e = *praxis.ZyklusEntry.ZyklusgeraetEntry.at(1);
    EXPECT_EQ(e.geraetindex, 2); // "2"
    EXPECT_EQ(e.standort, QStringLiteral("behandlungsraum 1"));
    EXPECT_TRUE(e.folie);   // "TRUE"
    // Only a spelling of true sets a flag from text. Other affirmative words such as "yes" leave
    // it false.
    EXPECT_FALSE(e.sensor); // "yes"
    EXPECT_FALSE(e.IsAbnahmeRequired());    // "g"
    EXPECT_FALSE(e.IsKonstanzRequired());   // "G"
    EXPECT_TRUE(e.IsPatientImagesRequired()); // "ja"
    EXPECT_EQ(e.ohnepruefunginfoa, QString());

    // Two master elements: the second one's scalars, the first one's entries.
    const TBRQDeviceEntryClass& d = e.DeviceEntry;
    EXPECT_EQ(d.geraetnr, 2002);
    EXPECT_EQ(d.seriennr, QStringLiteral("A9"));
    EXPECT_EQ(d.sensorseriennr, QStringLiteral("S-4711"));
    EXPECT_EQ(d.statususer, QString());
    EXPECT_FALSE(d.folie);
    // Both master elements are read into the same record. Scalars are assigned on each pass, so
    // the last element decides them and a missing one falls back to its default; an entry is
    // touched only if the element has that member, so the first one's survive.
    EXPECT_EQ(d.DeviceNameEntry.text01, QStringLiteral("Intrastar 70"));
    EXPECT_EQ(d.DeviceTypEntry.keynr, 10);
    EXPECT_EQ(d.DeviceManufacturerEntry.text01, QStringLiteral("Radiodent AG"));
    EXPECT_EQ(d.DeviceStatusEntry.keynr, 0); // null
    EXPECT_EQ(d.DeviceStatusEntry.text01, QString());
    EXPECT_EQ(d.DeviceArtEntry.keynr, 0); // missing
    EXPECT_FALSE(e.IsDVT());

    EXPECT_TRUE(e.DokuEntries.empty());
    // Missing and negative testtyp dropped, the string "14" kept.
    ASSERT_EQ(e.mangelliste.size(), 1u);
    EXPECT_EQ(e.mangelliste[0].Mangel.id, 22);
    // Dropped elements leave no gap, so the position in this list does not match the position in
    // the JSON array. Use the defect's id to identify it.
    EXPECT_EQ(e.mangelliste[0].testtyp, 14);
    EXPECT_EQ(e.mangelliste[0].Mangel.status, 5);
    EXPECT_EQ(e.mangelliste[0].Mangel.corrected_by_praxis, 2);
    EXPECT_EQ(e.mangelliste[0].Mangel.mangel_text, QStringLiteral("Homogenität"));
    EXPECT_DOUBLE_EQ(e.mangelliste[0].Mangel.registerdate, At(2023, 12, 1, 9, 0, 0));
    EXPECT_FALSE(e.HasOpenDefect());
}

TEST_F(PracticeIndexTest, VolumeDevice)
{
    const TBRQZyklusDeviceEntryClass& e = *praxis.ZyklusEntry.ZyklusgeraetEntry.at(2);
    EXPECT_EQ(e.geraetindex, 0); // 3.0 is no integer
    EXPECT_FALSE(e.IsAbnahmeRequired()); // "1"
    EXPECT_TRUE(e.IsDVT());
    EXPECT_EQ(e.DeviceEntry.seriennr, QStringLiteral("C1"));
    EXPECT_EQ(e.DeviceEntry.sensorseriennr, QStringLiteral("FPD-99"));
    EXPECT_DOUBLE_EQ(e.DeviceEntry.statusdatum, 0);
    EXPECT_FALSE(e.DeviceEntry.folie);
    EXPECT_EQ(e.DeviceEntry.DeviceManufacturerEntry.keynr, 8);

    ASSERT_EQ(e.DokuEntries.size(), 2u);
    // A null document still takes a slot with default values, so the real one stays at index 1.
    // Defects behave differently: elements without a usable test type vanish and later ones move
    // up.
    const TBRQZyklusDeviceDokuClass& empty = *e.DokuEntries[0]; // a null element
    EXPECT_TRUE(empty.zyklusgeraetdokuid.isEmpty());
    EXPECT_TRUE(empty.info.isEmpty());
    EXPECT_EQ(empty.dokuindex, 0);
    EXPECT_DOUBLE_EQ(empty.datum, 0);
    EXPECT_EQ(empty.DokuartEntries.keynr, 0);
    const TBRQZyklusDeviceDokuClass& doc = *e.DokuEntries[1];
    EXPECT_EQ(doc.keynr, 6);
    EXPECT_DOUBLE_EQ(doc.mahnung1, At(2024, 2, 15));
    EXPECT_EQ(doc.DokuartEntries.keynr, 0); // empty array leaves the kind

    ASSERT_EQ(e.mangelliste.size(), 2u);
    EXPECT_EQ(e.mangelliste[0].Mangel.id, 17);
    EXPECT_EQ(e.mangelliste[0].testtyp, 13);
    EXPECT_EQ(e.mangelliste[0].Mangel.corrected_by_praxis, 4);
    EXPECT_EQ(e.mangelliste[0].Mangel.mangel_text, QStringLiteral("Blende fehlt"));
    EXPECT_DOUBLE_EQ(e.mangelliste[0].Mangel.registerdate, At(2024, 3, 4, 10, 11, 12));
    EXPECT_EQ(e.mangelliste[1].Mangel.id, 18);
    EXPECT_EQ(e.mangelliste[1].Mangel.status, 3);            // "3"
    EXPECT_EQ(e.mangelliste[1].Mangel.mangel_text, QStringLiteral("null"));
    EXPECT_EQ(e.mangelliste[1].Mangel.corrected_by_praxis, 0); // "0"
    // The second defect has the same status 3 and corrected_by_praxis 0 as the open one on the
    // panoramic device, so the check has to look beyond the first element.
    EXPECT_TRUE(e.HasOpenDefect());
}

TEST(PracticeIndexFollowUp, SecondCycleMembers)
{
    const JsonValue index = LoadFixture(QStringLiteral("practice_index_followup.json"));
    TBRQPraxisInfoClass praxis;
    praxis.ParsePraxisJson(&index);

    // A number written with a fraction part is refused, not truncated: 42.0 gives 0, just as 3.0
    // did for a device index.
    EXPECT_EQ(praxis.stammnr, 0); // 42.0
    EXPECT_EQ(praxis.name2, QStringLiteral("Dr. Jan Becker"));
    EXPECT_EQ(praxis.hausnr, QStringLiteral("12a"));
    EXPECT_EQ(praxis.email, QString());
    EXPECT_EQ(praxis.KammerEntry.keynr, 0);
    EXPECT_EQ(praxis.KammerEntry.text01, QString());
    // The record is compared as a whole with an empty one, which holds here because the practice
    // is new. On a practice that already has a mail address, null keeps the old one.
    EXPECT_EQ(praxis.CommunicationEMail, BRQClient::_USER_EMAIL()); // null leaves it empty

    EXPECT_EQ(praxis.DjangoUserInfo.id, 318);
    EXPECT_EQ(praxis.DjangoUserInfo.group_id, 0); // empty groups
    EXPECT_EQ(praxis.DjangoUserInfo.group_name, QString());
    EXPECT_TRUE(praxis.DjangoUserInfo.is_staff);
    EXPECT_FALSE(praxis.DjangoUserInfo.is_active); // the number 1

    const TBRQZyklusClass& z = praxis.ZyklusEntry;
    EXPECT_EQ(z.folge, 3);
    EXPECT_DOUBLE_EQ(z.nachfordm3, At(2025, 2, 3));
    EXPECT_EQ(z.mitarbeiter_name, QString()); // member missing: unchanged
    EXPECT_EQ(z.mitarbeiter_auth_user_id, 0);
    EXPECT_EQ(z.mitarbeiter_email, QStringLiteral("t.klein@zaes.example"));
    EXPECT_TRUE(z.is_all_devices_uploaded);
    EXPECT_EQ(z.StatusZyklusEntry.keynr, 40);
    EXPECT_EQ(z.kammerstatus, 0);
    EXPECT_EQ(z.prueferstatus, 0);

    ASSERT_EQ(z.ZyklusgeraetEntry.size(), 3u);
    const TBRQZyklusDeviceEntryClass& dvt = *z.ZyklusgeraetEntry[0];
    EXPECT_EQ(dvt.standort, QStringLiteral("Raum 3 DVT")); // the first of duplicates
    EXPECT_TRUE(dvt.IsDVT());                              // type 50
    EXPECT_EQ(dvt.folge, 3);
    // The path is the cycle id, then zyklus and folge joined without a separator ("Q2024-" and 3),
    // then the device's geraetid. All of these are held by the device itself, so a wrong copy from
    // the cycle would lead to another folder.
    EXPECT_EQ(dvt.GetDeviceFolder(),
              QStringLiteral("c1a2b3d4-0002-4e5f-8a9b-0c1d2e3f4a5b/Q2024-3/e0000001-1111-4222-8333-000000000003"));
    // Closed defects stay in the list; only the check for an open one passes over them. An empty
    // list is therefore not the sign that nothing is open.
    EXPECT_EQ(dvt.mangelliste.size(), 2u);
    EXPECT_FALSE(dvt.HasOpenDefect()); // confirmed, and uploaded
    EXPECT_TRUE(z.ZyklusgeraetEntry[1]->DokuEntries.empty());
    EXPECT_TRUE(z.ZyklusgeraetEntry[1]->mangelliste.empty());
}

TEST(PracticeIndexFollowUp, SecondCycleObjectAppendsDevices)
{
    const JsonValue first = LoadFixture(QStringLiteral("practice_index.json"));
    const JsonValue second = LoadFixture(QStringLiteral("practice_index_followup.json"));
    TBRQPraxisInfoClass praxis;
    praxis.ParsePraxisJson(&first);
    // Reading into a filled cycle replaces its scalars but adds to its device list: 3 devices plus
    // 3 make 6. Anyone who wants a replacement has to begin with an empty cycle.
    praxis.ZyklusEntry.ReadFromJSON(second.Find(QStringLiteral("ZyklusEntry")));

    const auto& devices = praxis.ZyklusEntry.ZyklusgeraetEntry;
    ASSERT_EQ(devices.size(), 6u);
    EXPECT_EQ(devices[0]->DeviceEntry.seriennr, QStringLiteral("A10"));
    // The cycle's values are copied into a device when that device is read. Devices from the first
    // read keep folge 2, although the cycle and the new devices now have 3.
    EXPECT_EQ(devices[0]->folge, 2);
    EXPECT_EQ(devices[3]->DeviceEntry.seriennr, QStringLiteral("B7"));
    EXPECT_EQ(devices[3]->folge, 3);
    EXPECT_EQ(praxis.ZyklusEntry.folge, 3);
}

TEST(PracticeIndexMembers, MissingNullAndTypedMembers)
{
    // One object goes through all the reads below on purpose, so each check depends on what the
    // earlier ones left behind. Reordering them would change the expected values.
    TBRQPraxisInfoClass praxis;
    const JsonValue full = ParseOrFail(R"({"KammerEntry":{"keynr":4,"text01":"ZK"},
        "CommunicationEMail":{"email":"a@b.de","validated":"1","validateurl":"u"}})");
    praxis.ParsePraxisJson(&full);
    EXPECT_EQ(praxis.CommunicationEMail.validated, 1);

    // A missing entry or mail keeps what was there; a null entry is read as 0 / empty.
    const JsonValue missing = ParseOrFail(R"({"name1":"X"})");
    praxis.ParsePraxisJson(&missing);
    EXPECT_EQ(praxis.KammerEntry.keynr, 4);
    EXPECT_EQ(praxis.CommunicationEMail.email, QStringLiteral("a@b.de"));
    const JsonValue nulls = ParseOrFail(R"({"KammerEntry":null,"CommunicationEMail":null,"ZyklusEntry":null})");
    praxis.ParsePraxisJson(&nulls);
    EXPECT_EQ(praxis.KammerEntry.keynr, 0);
    // Null means different things for the two members: it empties the chamber entry but leaves the
    // mail address as it was.
    EXPECT_EQ(praxis.CommunicationEMail.email, QStringLiteral("a@b.de"));
    EXPECT_TRUE(praxis.ZyklusEntry.ZyklusgeraetEntry.empty());
    // The name "X" from the second read is gone because the third JSON does not have the member,
    // and a missing scalar is set to its default.
    EXPECT_EQ(praxis.name1, QString()); // scalars are always assigned

    // The scalar reader on its own, from text.
    praxis.ParseStammJson(QStringLiteral(R"({"stammid":"S","stammnr":-7,"userdatum":"2024-03-05T"})"));
    EXPECT_EQ(praxis.stammid, QStringLiteral("S"));
    EXPECT_EQ(praxis.stammnr, -7);
    // A trailing T without a time is accepted and gives midnight.
    EXPECT_DOUBLE_EQ(praxis.userdatum, At(2024, 3, 5));
    // Text that does not parse is not ignored: the scalars are reset, so the "S" read before is
    // lost.
    praxis.ParseStammJson(QStringLiteral("not json"));
    EXPECT_EQ(praxis.stammid, QString());
}

TEST(PracticeIndexMembers, CycleEdgeMembers)
{
    TBRQZyklusClass cycle;
    const JsonValue employee = ParseOrFail(R"({"zustaendig_mitarbeiter":{"name":"A","auth_user_id":9,"email":"e"}})");
    cycle.ReadFromJSON(&employee);
    // null, an incomplete object and a non-object leave the fields alone.
    for (const char* json : {R"({"zustaendig_mitarbeiter":null})", R"({"zustaendig_mitarbeiter":[{"name":"B"}]})",
                             R"({"zustaendig_mitarbeiter":{"email":"f"}})"}) {
        const JsonValue value = ParseOrFail(json);
        cycle.ReadFromJSON(&value);
    }
    // The array holding "B" is ignored here, although key/text entries do accept an array. The
    // last of the three objects has only an email, so that field alone changes to "f".
    EXPECT_EQ(cycle.mitarbeiter_name, QStringLiteral("A"));
    EXPECT_EQ(cycle.mitarbeiter_auth_user_id, 9);
    EXPECT_EQ(cycle.mitarbeiter_email, QStringLiteral("f"));

    // A "ZyklusgeraetEntry" that is no array adds nothing; null input does nothing.
    const JsonValue notArray = ParseOrFail(R"({"zyklusid":"Z","ZyklusgeraetEntry":{"a":1}})");
    cycle.ReadFromJSON(&notArray);
    EXPECT_TRUE(cycle.ZyklusgeraetEntry.empty());
    const JsonValue null = ParseOrFail("null");
    cycle.ReadFromJSON(&null);
    cycle.ReadFromJSON(nullptr);
    // The id is still there, so null input returns before the scalars are assigned; otherwise it
    // would now be empty.
    EXPECT_EQ(cycle.zyklusid, QStringLiteral("Z"));
}

} // namespace
