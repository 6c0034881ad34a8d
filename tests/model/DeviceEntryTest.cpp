// The cycle device entry: device folder and its refusal of unsafe ids,
// exemptions, side-file names, newest side-file time, deep copies.

#include "model/TBRQZyklusClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"

#include "foundation/core/JsonWriter.h"
#include "tests/model/ModelTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

using modeltest::ParseOrFail;
using modeltest::ScopedDataFolder;
using modeltest::WriteAll;

namespace {

// Sets just the four values that make up the device folder: zyklusid, then zyklus joined with
// folge, then geraetid.
std::unique_ptr<TBRQZyklusDeviceEntryClass> Entry(const QString& zyklusid, const QString& zyklus, int folge,
                                                   const QString& geraetid)
{
    auto entry = std::make_unique<TBRQZyklusDeviceEntryClass>();
    entry->zyklusid = zyklusid;
    entry->zyklus = zyklus;
    entry->folge = folge;
    entry->geraetid = geraetid;
    return entry;
}

TEST(DeviceFolder, Composition)
{
    // Designation and sequence number are joined without separator or padding: K and 3 give "K3",
    // K and 12 give "K12".
    EXPECT_EQ(Entry("A", "K", 3, "B")->GetDeviceFolder(), QStringLiteral("A/K3/B"));
    EXPECT_EQ(Entry("A", "K", 12, "B")->GetDeviceFolder(), QStringLiteral("A/K12/B"));
    EXPECT_EQ(Entry("A", "K", 3, "B")->GetDeviceFolderPath(QStringLiteral("/data/vedavizavudi")),
              QStringLiteral("/data/vedavizavudi/A/K3/B"));
    // An empty base folder yields an empty path, so the caller never gets "/A/K3/B", which would
    // point to the root of the file system.
    EXPECT_EQ(Entry("A", "K", 3, "B")->GetDeviceFolderPath(QString()), QString());
}

TEST(DeviceFolder, UnsafeIdsAreRefused)
{
    // 300 characters are too long for one folder name, while the 200 characters further down are
    // accepted.
    const QString longId(300, u'x');
    struct Case {
        QString zyklusid, zyklus, geraetid;
    } cases[] = {
        {"..", "K", "B"},  {"A", "K", ".."}, {"A", "..", "B"},    {".", "K", "B"},
        {"a/b", "K", "B"}, {"A", "K", "a/b"}, {"A", "K", "a\\b"}, {"", "K", "B"},
        {"A", "", "B"},    {"A", "K", ""},    {longId, "K", "B"}, {"A", "K", longId},
        {"A", QString("K") + QChar(0) + "x", "B"}, {"A", "K", "B\n"}, {"A", "K", QString("B") + QChar(0x7F)},
    };
    // The three methods have to agree on each case: a problem text is reported, and both folder
    // methods return an empty string. Code that builds paths can therefore test for empty without
    // asking for the problem first.
    for (const Case& c : cases) {
        const auto entry = Entry(c.zyklusid, c.zyklus, 3, c.geraetid);
        EXPECT_FALSE(entry->DeviceFolderProblem().isEmpty()) << c.zyklusid.left(20).toStdString() << "|"
                                                             << c.geraetid.left(20).toStdString();
        EXPECT_EQ(entry->GetDeviceFolder(), QString());
        EXPECT_EQ(entry->GetDeviceFolderPath(QStringLiteral("/data")), QString());
    }
    // Values that are odd but plain stay exactly as they are.
    EXPECT_EQ(Entry("...", " K", -1, "Gerät 1")->GetDeviceFolder(), QStringLiteral(".../ K-1/Gerät 1"));
    // The 200 characters of the id plus the five of "/K1/B" make 205, so a long but permitted id
    // is not shortened.
    EXPECT_EQ(Entry(QString(200, u'a'), "K", 1, "B")->GetDeviceFolder().size(), 200 + 5);
}

TEST(DeviceFolder, CycleRefusesDevicesWithUnsafeIds)
{
    // The devices carry their own zyklusid but no zyklus or folge, which come from the cycle
    // around them. Each bad entry has a single fault: a parent reference, a separator, an empty
    // id, or a parent reference in zyklusid.
    const JsonValue cycleJson = ParseOrFail(R"({"zyklusid":"Z","zyklus":"K","folge":1,"ZyklusgeraetEntry":[
        {"zyklusgeraetid":"ok","zyklusid":"Z","geraetid":"G1","DeviceEntry":[{"seriennr":"S1"}]},
        {"zyklusgeraetid":"bad1","zyklusid":"Z","geraetid":"..","DeviceEntry":[{"seriennr":"S2"}]},
        {"zyklusgeraetid":"bad2","zyklusid":"Z","geraetid":"a/b"},
        {"zyklusgeraetid":"bad3","zyklusid":"Z","geraetid":""},
        {"zyklusgeraetid":"bad4","zyklusid":"..","geraetid":"G"},
        {"zyklusgeraetid":"ok2","zyklusid":"Z","geraetid":"G2"}]})");
    ScopedDataFolder data;
    TBRQZyklusClass cycle;
    cycle.ReadFromJSON(&cycleJson);
    // Of six devices two are kept, in their original order, and the other four are listed in
    // RefusedDevices. One bad device does not stop the reading of those after it.
    ASSERT_EQ(cycle.ZyklusgeraetEntry.size(), 2u);
    EXPECT_EQ(cycle.ZyklusgeraetEntry[0]->zyklusgeraetid, QStringLiteral("ok"));
    EXPECT_EQ(cycle.ZyklusgeraetEntry[1]->zyklusgeraetid, QStringLiteral("ok2"));
    ASSERT_EQ(cycle.RefusedDevices.size(), 4);
    // The refusal text has to identify the device by its id and serial number and name the field
    // at fault.
    EXPECT_TRUE(cycle.RefusedDevices[0].contains(QStringLiteral("bad1")));
    EXPECT_TRUE(cycle.RefusedDevices[0].contains(QStringLiteral("S2")));
    EXPECT_TRUE(cycle.RefusedDevices[0].contains(QStringLiteral("geraetid")));
    // Nothing was created for any device.
    EXPECT_FALSE(QDir(data.ClientDataDir()).exists(QStringLiteral("Z")));

    // A cycle whose designation is unsafe refuses every device.
    const JsonValue badCycle =
        ParseOrFail(R"({"zyklus":"../x","ZyklusgeraetEntry":[{"zyklusid":"Z","geraetid":"G"}]})");
    // The device's own ids are plain here. It is refused because the cycle's "../x" would become
    // part of its folder.
    TBRQZyklusClass other;
    other.ReadFromJSON(&badCycle);
    EXPECT_TRUE(other.ZyklusgeraetEntry.empty());
    EXPECT_EQ(other.RefusedDevices.size(), 1);
}

TEST(DeviceEntry, ExemptionTexts)
{
    // Only the exact one-character texts 1, 2, g and G lift the requirement. The text is neither
    // trimmed nor matched by its beginning, so " 1" and "12" still leave the rubric required, as
    // does an empty text.
    struct Case {
        const char* text;
        bool required;
    } cases[] = {{"1", false}, {"2", false}, {"g", false}, {"G", false}, {"", true},
                 {" 1", true}, {"12", true}, {"x", true},  {"ja", true}, {"gg", true}};
    for (const Case& c : cases)
        EXPECT_EQ(TBRQZyklusDeviceEntryClass::IsRubricRequired(QString::fromLatin1(c.text)), c.required) << c.text;
}

TEST(DeviceEntry, SideFileNames)
{
    TBRQZyklusDeviceEntryClass entry;
    // The list starts with one entry to show that names are appended: 1 existing plus 13 new gives
    // the 14 expected below.
    QStringList flat{QStringLiteral("kept")};
    entry.GetTestJsonFiles(QStringLiteral("/d/"), flat);
    ASSERT_EQ(flat.size(), 14);
    EXPECT_EQ(flat[0], QStringLiteral("kept"));
    EXPECT_EQ(flat[1], QStringLiteral("/d/Doku/AbnahmeMonitor.json"));
    EXPECT_EQ(flat[6], QStringLiteral("/d/Konstanz/Uraufnahme.json"));
    EXPECT_EQ(flat[13], QStringLiteral("/d/Patient/Patient4.json"));

    // Key 50 is one of the two keys for which IsDVT holds, and it selects the longer set of 22
    // names. The inserted names shift the positions, so an index from the first list does not fit
    // the second.
    entry.DeviceEntry.DeviceTypEntry.keynr = 50;
    QStringList volume;
    // The folder is passed without a trailing slash this time. Both spellings have to give
    // "/d/Doku/..." with a single separator.
    entry.GetTestJsonFiles(QStringLiteral("/d"), volume);
    ASSERT_EQ(volume.size(), 22);
    EXPECT_EQ(volume[2], QStringLiteral("/d/Doku/DosisBlenden.json"));
    EXPECT_EQ(volume[6], QStringLiteral("/d/Konstanz/AbnahmeHomogen.json"));
    EXPECT_EQ(volume[21], QStringLiteral("/d/Patient/S2K2D4.json"));
}

TEST(DeviceEntry, TypeKeys)
{
    TBRQZyklusDeviceEntryClass entry;
    // Includes 39 and 51, the direct neighbours of the accepted keys, so a range check in place of
    // the two exact values would fail.
    for (int key : {0, 10, 20, 30, 39, 40, 50, 51}) {
        entry.DeviceEntry.DeviceTypEntry.keynr = key;
        EXPECT_EQ(entry.IsDVT(), key == 40 || key == 50) << key;
    }
}

class NewestJsonTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These values have to match the folder in the next line: Z, K with 3, and G give Z/K3/G.
        // If they differ, the entry looks in another place than Touch writes to.
        entry = Entry("Z", "K", 3, "G");
        folder = data.ClientDataDir() + QStringLiteral("/Z/K3/G");
    }
    // Creates the parent folders, writes the file and only then sets its time, as writing would
    // renew it. A failed ASSERT ends this helper but not the calling test.
    void Touch(const QString& relative, const QDateTime& when)
    {
        const QString path = folder + u'/' + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(WriteAll(path, "{}"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    }
    ScopedDataFolder data;
    std::unique_ptr<TBRQZyklusDeviceEntryClass> entry;
    QString folder;
};

TEST_F(NewestJsonTime, MissingOrEmptyFolderGivesZero)
{
    // Zero stands for "no side file" in three situations: the folder is missing, it is empty, or
    // it holds only other files such as a PDF.
    EXPECT_DOUBLE_EQ(entry->GetNewestJsonTime(), 0);
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_DOUBLE_EQ(entry->GetNewestJsonTime(), 0);
    Touch(QStringLiteral("Doku/AbnahmeXRAY.pdf"), QDateTime(QDate(2024, 5, 1), QTime(10, 0)));
    EXPECT_DOUBLE_EQ(entry->GetNewestJsonTime(), 0);
}

TEST_F(NewestJsonTime, NewestSideFileBelowTheFolderWins)
{
    Touch(QStringLiteral("Doku/AbnahmeXRAY.json"), QDateTime(QDate(2024, 5, 1), QTime(10, 0)));
    Touch(QStringLiteral("Konstanz/Konstanz1.JSON"), QDateTime(QDate(2024, 5, 2), QTime(10, 0)));
    // The newest file lies in a nested subfolder, so the search has to go through all levels and
    // not just the direct subfolders.
    Touch(QStringLiteral("Konstanz/mangel/17/Konstanz1.json"), QDateTime(QDate(2024, 5, 3), QTime(11, 30, 15)));
    // Times are day numbers with a fraction, so the tolerance of 1e-8 days is a little under one
    // millisecond and absorbs rounding only.
    EXPECT_NEAR(entry->GetNewestJsonTime(), EncodeDateTime(2024, 5, 3, 11, 30, 15), 1e-8);
}

TEST_F(NewestJsonTime, SymbolicLinksAreNotFollowed)
{
    Touch(QStringLiteral("Doku/AbnahmeXRAY.json"), QDateTime(QDate(2024, 5, 1), QTime(10, 0)));
    // A newer side file outside the device folder, reached through links.
    const QString outside = data.Root() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(WriteAll(outside + QStringLiteral("/x.json"), "{}"));
    {
        // The inner block closes the file before the links to it are created.
        QFile file(outside + QStringLiteral("/x.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2030, 1, 1), QTime(0, 0)), QFileDevice::FileModificationTime));
    }
    // One link leads to a folder and the other to a file, as a search could follow either kind. If
    // it did, the date in 2030 would win over the one in 2024. The first Touch has already created
    // the Doku folder for the second link.
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/Patient")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/x.json"), folder + QStringLiteral("/Doku/link.json")));
    EXPECT_NEAR(entry->GetNewestJsonTime(), EncodeDateTime(2024, 5, 1, 10, 0, 0), 1e-8);
}

TEST_F(NewestJsonTime, UnsafeIdsTouchNothing)
{
    // The folder path is empty for such ids, so the result is zero, the same as for a device
    // without side files.
    auto bad = Entry("..", "K", 3, "G");
    EXPECT_DOUBLE_EQ(bad->GetNewestJsonTime(), 0);
}

TEST(DeviceEntryCopy, DeepCopyIsIndependent)
{
    // DeviceEntry and DokuartEntries arrive as arrays with one element but are read into single
    // objects, while DeviceTypEntry is a plain object.
    const JsonValue value = ParseOrFail(R"({"zyklusgeraetid":"ZG","zyklusid":"Z","geraetid":"G","geraetindex":4,
        "standort":"Raum 1","folie":true,"ohnepruefunginfou":"1","ohnepruefunginfof":"f",
        "DeviceEntry":[{"seriennr":"S","DeviceTypEntry":{"keynr":40,"text01":"DVT"}}],
        "DokuEntries":[{"zyklusgeraetdokuid":"D1","DokuartEntries":[{"keynr":1}]},{"zyklusgeraetdokuid":"D2"},
                       {"zyklusgeraetdokuid":"D3"}],
        "mangelliste":[{"id":1,"testtyp":7,"status":3}]})");
    auto source = std::make_unique<TBRQZyklusDeviceEntryClass>();
    source->ReadFromJSON(&value);
    // The JSON holds neither zyklus nor folge. They are set by hand so that the copy can be
    // checked through its folder Z/K2/G.
    source->zyklus = QStringLiteral("K");
    source->folge = 2;
    source->praxisid = QStringLiteral("P");
    source->UploadStatus = {1, 45000.25, QStringLiteral("Fehler"), QStringLiteral("r")};

    // A target with five documents and two defects of its own.
    TBRQZyklusDeviceEntryClass target;
    // The target starts with more documents and defects than the source, five against three and
    // two against one, so leftovers from an incomplete replacement would show in the counts.
    for (int i = 0; i < 5; ++i)
        target.DokuEntries.push_back(std::make_unique<TBRQZyklusDeviceDokuClass>());
    target.mangelliste.resize(2);

    target.Assign(source.get());
    EXPECT_EQ(target.TestDevice, nullptr); // never copied
    ASSERT_EQ(target.DokuEntries.size(), 3u);
    EXPECT_EQ(target.DokuEntries[0]->zyklusgeraetdokuid, QStringLiteral("D1"));
    EXPECT_EQ(target.DokuEntries[0]->DokuartEntries.keynr, 1);
    // Different addresses prove that the document was cloned. Each entry owns its documents, so
    // the two lists must not point to the same object.
    EXPECT_NE(target.DokuEntries[0].get(), source->DokuEntries[0].get());
    ASSERT_EQ(target.mangelliste.size(), 1u); // replaced, not merged
    EXPECT_EQ(target.mangelliste[0].Mangel.id, 1);
    EXPECT_EQ(target.UploadStatus, source->UploadStatus);
    // The folder is worked out from the copied fields, so this one check covers zyklusid, zyklus,
    // folge and geraetid.
    EXPECT_EQ(target.GetDeviceFolder(), QStringLiteral("Z/K2/G"));
    EXPECT_EQ(target.praxisid, QStringLiteral("P"));
    EXPECT_EQ(target.geraetindex, 4);
    EXPECT_TRUE(target.folie);
    EXPECT_EQ(target.ohnepruefunginfof, QStringLiteral("f"));
    EXPECT_TRUE(target.IsDVT());

    // Changing or deleting the source leaves the copy alone.
    source->DokuEntries[0]->DokuartEntries.keynr = 9;
    source->DeviceEntry.seriennr = QStringLiteral("changed");
    source->mangelliste[0].Mangel.status = 5;
    // After this the target is read again, and a pointer still leading into the source would now
    // dangle.
    source.reset();
    EXPECT_EQ(target.DokuEntries[0]->DokuartEntries.keynr, 1);
    EXPECT_EQ(target.DeviceEntry.seriennr, QStringLiteral("S"));
    EXPECT_EQ(target.mangelliste[0].Mangel.status, 3);

    target.Clear();
    EXPECT_TRUE(target.DokuEntries.empty());
    EXPECT_TRUE(target.mangelliste.empty());
    // Clear puts the upload status back to that of a newly created object, and the type key
    // returns to 0, so the entry no longer counts as DVT.
    EXPECT_EQ(target.UploadStatus, BRQClient::_DEVICE_UPLOAD_STATUS());
    EXPECT_EQ(target.DeviceEntry.DeviceTypEntry.keynr, 0);
}

} // namespace
