// A stored file and its side file land as one: a crash between the two steps
// is completed at start-up from the journal and the staged temporaries.
#include "foundation/platform/StagingArea.h"
#include "foundation/platform/StoredPair.h"
#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Stands in for a crash between the two steps: Apply stops there and leaves
// its journal and the second temporary as a killed process would.
void Crash()
{
    throw std::runtime_error("killed");
}

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

class StoredPairTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = folders.ClientDataDir() + QStringLiteral("/Z1/K3/G1");
        ASSERT_TRUE(QDir().mkpath(device));
        stored = device + QStringLiteral("/Uraufnahme.dcm");
        side = device + QStringLiteral("/Uraufnahme.json");
        ASSERT_TRUE(Write(stored, "old picture"));
        ASSERT_TRUE(Write(side, "old side"));
    }
    void TearDown() override { StoredPair::SetBetweenStepsHook(nullptr); }

    // Staged new bytes for both files.
    std::vector<StoredPair::Step> NewPair()
    {
        QString error;
        const QString a = StoredPair::Stage(stored, "new picture", &error);
        const QString b = StoredPair::Stage(side, "new side", &error);
        EXPECT_FALSE(a.isEmpty()) << error.toStdString();
        EXPECT_FALSE(b.isEmpty()) << error.toStdString();
        return {{a, stored}, {b, side}};
    }

    TestDataFolders folders;
    QString device, stored, side;
};

} // namespace

TEST_F(StoredPairTest, TemporariesStayOutOfTheDeviceFolderAndBothLandTogether)
{
    const auto steps = NewPair();
    for (const auto& step : steps)
        EXPECT_EQ(QFileInfo(step.temporary).absolutePath(), StagingArea::Folder());
    EXPECT_EQ(Entries(device), (QStringList{QStringLiteral("Uraufnahme.dcm"), QStringLiteral("Uraufnahme.json")}));
    QString error;
    ASSERT_TRUE(StoredPair::Apply(steps, &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(stored), QByteArray("new picture"));
    EXPECT_EQ(ReadAll(side), QByteArray("new side"));
    EXPECT_TRUE(Entries(StagingArea::Folder()).isEmpty());
    EXPECT_TRUE(Entries(StoredPair::JournalFolder()).isEmpty());
}

TEST_F(StoredPairTest, AFailingFirstStepChangesNothing)
{
    // A folder where the picture belongs: it cannot be replaced.
    ASSERT_TRUE(QFile::remove(stored));
    ASSERT_TRUE(QDir().mkpath(stored));
    const auto steps = NewPair();
    QString error;
    EXPECT_FALSE(StoredPair::Apply(steps, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(stored).isDir());
    EXPECT_EQ(ReadAll(side), QByteArray("old side"));
    EXPECT_TRUE(Entries(StagingArea::Folder()).isEmpty());
    EXPECT_TRUE(Entries(StoredPair::JournalFolder()).isEmpty());
}

TEST_F(StoredPairTest, ACrashBetweenTheStepsIsCompletedAtStartUp)
{
    const struct {
        const char* name;
        bool remove;
    } cases[] = {{"replace", false}, {"delete", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Write(stored, "old picture"));
        ASSERT_TRUE(Write(side, "old side"));
        const std::vector<StoredPair::Step> steps
            = c.remove ? std::vector<StoredPair::Step>{{QString(), stored}, {QString(), side}} : NewPair();
        StoredPair::SetBetweenStepsHook(&Crash);
        EXPECT_THROW(StoredPair::Apply(steps), std::runtime_error);
        StoredPair::SetBetweenStepsHook(nullptr);
        // What the crash left: the first step done, the second not.
        EXPECT_EQ(ReadAll(side), QByteArray("old side"));
        EXPECT_EQ(Entries(StoredPair::JournalFolder()).size(), 1);

        EXPECT_EQ(StoredPair::Recover(), 1);
        StagingArea::RemoveLeftovers();
        if (c.remove) {
            EXPECT_FALSE(QFileInfo::exists(stored));
            EXPECT_FALSE(QFileInfo::exists(side));
        } else {
            EXPECT_EQ(ReadAll(stored), QByteArray("new picture"));
            EXPECT_EQ(ReadAll(side), QByteArray("new side"));
        }
        EXPECT_TRUE(Entries(StoredPair::JournalFolder()).isEmpty());
        EXPECT_TRUE(Entries(StagingArea::Folder()).isEmpty());
        // Nothing left to do at the next start.
        EXPECT_EQ(StoredPair::Recover(), 0);
    }
}

TEST_F(StoredPairTest, StartUpRemovesTemporariesLeftInDeviceFoldersAndKeepsOtherFiles)
{
    const QString volume = device + QStringLiteral("/Patient3D_1");
    ASSERT_TRUE(QDir().mkpath(volume));
    ASSERT_TRUE(Write(device + QStringLiteral("/.Uraufnahme.dcm.a1B2c3"), "cut"));
    ASSERT_TRUE(Write(volume + QStringLiteral("/.Schicht1.dcm.Zz9Yy8"), "cut"));
    ASSERT_TRUE(Write(device + QStringLiteral("/.hidden"), "kept"));
    ASSERT_TRUE(Write(device + QStringLiteral("/Bild.dcm.a1B2c3"), "kept"));
    // A journal cut while it was written is no pair: it goes, nothing else moves.
    ASSERT_TRUE(Write(StoredPair::JournalFolder() + QStringLiteral("/0001-x.json"), "{\"steps\":[{\"tempo"));

    EXPECT_EQ(StoredPair::Recover(), 0);
    EXPECT_EQ(Entries(device), (QStringList{QStringLiteral(".hidden"), QStringLiteral("Bild.dcm.a1B2c3"),
                                            QStringLiteral("Uraufnahme.dcm"), QStringLiteral("Uraufnahme.json")}));
    EXPECT_TRUE(Entries(volume).isEmpty());
    EXPECT_TRUE(Entries(StoredPair::JournalFolder()).isEmpty());
    EXPECT_EQ(ReadAll(stored), QByteArray("old picture"));
}

namespace {

// A volume folder replaced by a staged one, with its side file: the four
// steps a volume import takes.
struct VolumeSwap {
    QString volume, staging, aside, side;
    std::vector<StoredPair::Step> steps;
};

VolumeSwap StageVolumeSwap(const QString& device, const QString& data)
{
    VolumeSwap swap;
    swap.volume = device + QStringLiteral("/Patient3D_1");
    swap.staging = data + QStringLiteral("/work/volume-1");
    swap.aside = data + QStringLiteral("/work/replaced-1");
    swap.side = device + QStringLiteral("/Patient3D_1.json");
    EXPECT_TRUE(QDir().mkpath(swap.volume));
    EXPECT_TRUE(QDir().mkpath(swap.staging));
    EXPECT_TRUE(Write(swap.volume + QStringLiteral("/IM1"), "old slice"));
    EXPECT_TRUE(Write(swap.staging + QStringLiteral("/IM1"), "new slice"));
    EXPECT_TRUE(Write(swap.side, "old side"));
    const QString sideTemporary = StoredPair::Stage(swap.side, "new side");
    EXPECT_FALSE(sideTemporary.isEmpty());
    using Kind = StoredPair::Step::Kind;
    swap.steps = {{swap.volume, swap.aside, Kind::MoveAside},
                  {swap.staging, swap.volume, Kind::Place},
                  {sideTemporary, swap.side, Kind::Replace},
                  {QString(), swap.aside, Kind::RemoveTree}};
    return swap;
}

int g_crashAt = 0;
int g_between = 0;
QString g_vanishing;

void CrashAtChosenStep()
{
    if (++g_between == g_crashAt)
        throw std::runtime_error("killed");
}

void TemporaryVanishes()
{
    if (++g_between == 2)
        QFile::remove(g_vanishing);
}

} // namespace

TEST_F(StoredPairTest, AVolumeAndItsSideFileLandAsOneAfterACrashAtAnyStep)
{
    for (int crashAt = 0; crashAt <= 3; ++crashAt) {
        SCOPED_TRACE(crashAt);
        const VolumeSwap swap = StageVolumeSwap(device, folders.ClientDataDir());
        g_crashAt = crashAt;
        g_between = 0;
        StoredPair::SetBetweenStepsHook(&CrashAtChosenStep);
        if (crashAt == 0) {
            QString error;
            EXPECT_TRUE(StoredPair::Apply(swap.steps, &error)) << error.toStdString();
        } else {
            EXPECT_THROW(StoredPair::Apply(swap.steps), std::runtime_error);
            StoredPair::SetBetweenStepsHook(nullptr);
            EXPECT_EQ(StoredPair::Recover(), 1);
            StagingArea::RemoveLeftovers();
        }
        StoredPair::SetBetweenStepsHook(nullptr);
        EXPECT_EQ(ReadAll(swap.volume + QStringLiteral("/IM1")), QByteArray("new slice"));
        EXPECT_EQ(ReadAll(swap.side), QByteArray("new side"));
        EXPECT_FALSE(QFileInfo::exists(swap.staging));
        EXPECT_FALSE(QFileInfo::exists(swap.aside));
        EXPECT_TRUE(Entries(StoredPair::JournalFolder()).isEmpty());
        EXPECT_TRUE(Entries(StagingArea::Folder()).isEmpty());
        EXPECT_EQ(StoredPair::Recover(), 0);
        ASSERT_TRUE(QDir(swap.volume).removeRecursively());
    }
}

TEST_F(StoredPairTest, AFailedSideFileStepPutsTheOldVolumeBack)
{
    const VolumeSwap swap = StageVolumeSwap(device, folders.ClientDataDir());
    // The side file's temporary is gone when its turn comes: its rename fails
    // after both folder renames.
    g_vanishing = swap.steps[2].temporary;
    g_between = 0;
    StoredPair::SetBetweenStepsHook(&TemporaryVanishes);
    QString error;
    EXPECT_FALSE(StoredPair::Apply(swap.steps, &error));
    StoredPair::SetBetweenStepsHook(nullptr);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadAll(swap.volume + QStringLiteral("/IM1")), QByteArray("old slice"));
    EXPECT_EQ(ReadAll(swap.side), QByteArray("old side"));
    // The staged volume is its owner's again; nothing was removed.
    EXPECT_EQ(ReadAll(swap.staging + QStringLiteral("/IM1")), QByteArray("new slice"));
    EXPECT_FALSE(QFileInfo::exists(swap.aside));
    EXPECT_TRUE(Entries(StoredPair::JournalFolder()).isEmpty());
}
