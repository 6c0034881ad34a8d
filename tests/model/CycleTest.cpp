// The cycle's three sort orders and deep copies of cycle and practice.

#include "model/TBRQPraxisInfoClass.h"
#include "model/TBRQZyklusClass.h"

#include "tests/model/ModelTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using modeltest::LoadFixture;
using modeltest::ScopedDataFolder;
using modeltest::WriteAll;

namespace {

// The id is stored both as zyklusgeraetid, which Ids reads back, and as geraetid, which becomes
// the last part of the device folder. With zyklusid Z, zyklus K and folge 1, device "old" lives in
// Z/K1/old. The last-change test writes its files to that path, so these constants and that path
// have to change together.
void AddDevice(TBRQZyklusClass& cycle, const QString& id, const QString& serial, int type,
               const QString& location = QString())
{
    auto entry = std::make_unique<TBRQZyklusDeviceEntryClass>();
    entry->zyklusgeraetid = id;
    entry->zyklusid = QStringLiteral("Z");
    entry->zyklus = QStringLiteral("K");
    entry->folge = 1;
    entry->geraetid = id;
    entry->standort = location;
    entry->DeviceEntry.seriennr = serial;
    entry->DeviceEntry.DeviceTypEntry.keynr = type;
    cycle.ZyklusgeraetEntry.push_back(std::move(entry));
}

// Reads the ids in list order, so one comparison checks the whole order and the number of entries.
QStringList Ids(const TBRQZyklusClass& cycle)
{
    QStringList ids;
    for (const auto& entry : cycle.ZyklusgeraetEntry)
        ids << entry->zyklusgeraetid;
    return ids;
}

TEST(CycleSort, SerialNumberIsOrdinalThenTypeKey)
{
    TBRQZyklusClass cycle;
    // The serials are picked so that natural or case-blind sorting would fail. By character code
    // "A10" comes before "A9" because '1' is below '9', "C1" comes before "b1" because capitals
    // precede small letters, and "Ä1" comes last. The two "B7" devices are added with type 40
    // first, so keeping insertion order for equal serials would not pass either.
    AddDevice(cycle, "b1", "b1", 10);
    AddDevice(cycle, "A9", "A9", 10);
    AddDevice(cycle, "dvt", "B7", 40);
    AddDevice(cycle, "C1", "C1", 10);
    AddDevice(cycle, "io", "B7", 10);
    AddDevice(cycle, "A10", "A10", 10);
    AddDevice(cycle, "empty", "", 20);
    AddDevice(cycle, "umlaut", "Ä1", 20);

    cycle.SortBySerialNumber(false);
    EXPECT_EQ(Ids(cycle), QStringList({"empty", "A10", "A9", "io", "dvt", "C1", "b1", "umlaut"}));
    // Sorting a sorted list again must change nothing: the argument sets the direction and does
    // not toggle it.
    cycle.SortBySerialNumber(false);
    EXPECT_EQ(Ids(cycle), QStringList({"empty", "A10", "A9", "io", "dvt", "C1", "b1", "umlaut"}));
    // Descending is the exact mirror, including the tie: for serial B7, type 40 now precedes type
    // 10.
    cycle.SortBySerialNumber(true);
    EXPECT_EQ(Ids(cycle), QStringList({"umlaut", "b1", "C1", "dvt", "io", "A9", "A10", "empty"}));
}

TEST(CycleSort, LocationIsOrdinal)
{
    TBRQZyklusClass cycle;
    // The first two locations differ only in the case of the first letter, so a comparison that
    // ignores case would see them as equal. An empty location sorts first, and a text that is the
    // beginning of another sorts before it.
    AddDevice(cycle, "lower", "1", 10, "behandlungsraum 1");
    AddDevice(cycle, "upper", "2", 10, "Behandlungsraum 1");
    AddDevice(cycle, "none", "3", 10, "");
    AddDevice(cycle, "prefix", "4", 10, "Behandlungsraum");
    cycle.SortByLocation(false);
    EXPECT_EQ(Ids(cycle), QStringList({"none", "prefix", "upper", "lower"}));
    cycle.SortByLocation(true);
    EXPECT_EQ(Ids(cycle), QStringList({"lower", "upper", "prefix", "none"}));
}

TEST(CycleSort, EmptyAndSingleLists)
{
    TBRQZyklusClass cycle;
    cycle.SortBySerialNumber(false);
    cycle.SortByLocation(true);
    cycle.SortByLastChange(true);
    EXPECT_TRUE(cycle.ZyklusgeraetEntry.empty());
    AddDevice(cycle, "only", "1", 10);
    // Kept to check identity: after sorting, the list must hold the same object, not an equal
    // copy.
    const TBRQZyklusDeviceEntryClass* only = cycle.ZyklusgeraetEntry[0].get();
    cycle.SortBySerialNumber(true);
    cycle.SortByLastChange(false);
    ASSERT_EQ(cycle.ZyklusgeraetEntry.size(), 1u);
    EXPECT_EQ(cycle.ZyklusgeraetEntry[0].get(), only);
}

TEST(CycleSort, LastChangeByNewestSideFile)
{
    // The sort takes no path, so the side files have to lie below the client data folder that this
    // object provides.
    ScopedDataFolder data;
    TBRQZyklusClass cycle;
    AddDevice(cycle, "old", "1", 10);
    AddDevice(cycle, "none", "2", 10);
    AddDevice(cycle, "new", "3", 10);
    // Writes the file first and sets its time afterwards, because a later write would renew the
    // modification time. A failed ASSERT leaves only this lambda, and the test goes on.
    const auto stamp = [&data](const QString& device, const QDateTime& when) {
        const QString dir = data.ClientDataDir() + QStringLiteral("/Z/K1/") + device + QStringLiteral("/Doku");
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString path = dir + QStringLiteral("/Konstanz1.json");
        ASSERT_TRUE(WriteAll(path, "{}"));
        QFile file(path);
        // Qt can set a file time only while the file is open.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    };
    stamp(QStringLiteral("old"), QDateTime(QDate(2024, 1, 1), QTime(8, 0)));
    stamp(QStringLiteral("new"), QDateTime(QDate(2024, 6, 1), QTime(8, 0)));

    // Borrowed pointers stay valid: entries move in the list, not in memory.
    const TBRQZyklusDeviceEntryClass* newest = cycle.ZyklusgeraetEntry[2].get();
    // A device without a side file counts as the oldest, so "none" leads in ascending order and
    // ends up last in descending order.
    cycle.SortByLastChange(false);
    EXPECT_EQ(Ids(cycle), QStringList({"none", "old", "new"}));
    cycle.SortByLastChange(true);
    EXPECT_EQ(Ids(cycle), QStringList({"new", "old", "none"}));
    EXPECT_EQ(cycle.ZyklusgeraetEntry[0].get(), newest);
}

TEST(CycleCopy, AssignKeepsOrderWithNewEntries)
{
    TBRQZyklusClass source;
    source.zyklusid = QStringLiteral("Z");
    source.mitarbeiter_email = QStringLiteral("m@x");
    source.PrueferA.text01 = QStringLiteral("Weber");
    AddDevice(source, "b", "2", 10, "B");
    AddDevice(source, "a", "1", 10, "A");
    AddDevice(source, "c", "3", 10, "C");
    // Sorting turns the insertion order b, a, c into a, b, c, so the check below shows that the
    // copy takes over the current order.
    source.SortByLocation(false);

    TBRQZyklusClass copy;
    // An entry the source does not have: it must be gone after Assign, which replaces the list
    // instead of adding to it.
    AddDevice(copy, "stale", "9", 10);
    copy.Assign(&source);
    EXPECT_EQ(Ids(copy), QStringList({"a", "b", "c"}));
    for (std::size_t i = 0; i < copy.ZyklusgeraetEntry.size(); ++i)
        EXPECT_NE(copy.ZyklusgeraetEntry[i].get(), source.ZyklusgeraetEntry[i].get());
    EXPECT_EQ(copy.mitarbeiter_email, QStringLiteral("m@x"));
    EXPECT_EQ(copy.PrueferA.text01, QStringLiteral("Weber"));
    // A null source leaves the target as it is, so the three entries remain. Emptying the object
    // takes an explicit Clear.
    copy.Assign(nullptr);
    EXPECT_EQ(copy.ZyklusgeraetEntry.size(), 3u);
    copy.Clear();
    EXPECT_TRUE(copy.ZyklusgeraetEntry.empty());
    EXPECT_TRUE(copy.PrueferA.text01.isEmpty());
}

TEST(PracticeCopy, AssignIsDeepAndSurvivesTheSource)
{
    const JsonValue index = LoadFixture(QStringLiteral("practice_index.json"));
    // Held by pointer so that the source can be destroyed while the copy is still being checked.
    auto source = std::make_unique<TBRQPraxisInfoClass>();
    source->ParsePraxisJson(&index);

    TBRQPraxisInfoClass copy;
    copy.Assign(source.get());
    // Has to stop the test on failure, since the code below indexes the entries up to 2.
    ASSERT_EQ(copy.ZyklusEntry.ZyklusgeraetEntry.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NE(copy.ZyklusEntry.ZyklusgeraetEntry[i].get(), source->ZyklusEntry.ZyklusgeraetEntry[i].get());
    const QString indexJson = source->IndexJson;

    // Changes nested data first and then deletes the source. A shared defect list would show up as
    // empty in the copy, which still has to report two defects for this same entry.
    source->ZyklusEntry.ZyklusgeraetEntry[2]->mangelliste.clear();
    source->DjangoUserInfo.username = QStringLiteral("changed");
    source.reset();

    EXPECT_EQ(copy.stammid, QStringLiteral("5f0c2a8e-7d1b-4c39-9a54-1e2f3b4c5d6e"));
    EXPECT_EQ(copy.stammnr, 42);
    EXPECT_EQ(copy.IndexJson, indexJson);
    EXPECT_EQ(copy.KammerEntry.keynr, 10);
    EXPECT_EQ(copy.CommunicationEMail.email, QStringLiteral("roentgen@mueller-zahn.example"));
    EXPECT_EQ(copy.DjangoUserInfo.username, QStringLiteral("praxis0042"));
    EXPECT_EQ(copy.ZyklusEntry.zyklusid, QStringLiteral("c1a2b3d4-0001-4e5f-8a9b-0c1d2e3f4a5b"));
    const TBRQZyklusDeviceEntryClass& dvt = *copy.ZyklusEntry.ZyklusgeraetEntry[2];
    EXPECT_EQ(dvt.mangelliste.size(), 2u);
    EXPECT_EQ(dvt.DokuEntries.size(), 2u);
    EXPECT_EQ(dvt.DeviceEntry.DeviceNameEntry.text01, QStringLiteral("Voluma 3D"));

    // No source: nothing changes.
    copy.Assign(nullptr);
    EXPECT_EQ(copy.stammnr, 42);
    copy.Clear();
    EXPECT_TRUE(copy.IndexJson.isEmpty());
    EXPECT_TRUE(copy.ZyklusEntry.ZyklusgeraetEntry.empty());
    EXPECT_EQ(copy.DjangoUserInfo.id, 0);
}

} // namespace
