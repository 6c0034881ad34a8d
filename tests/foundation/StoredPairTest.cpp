// A stored file and its side file land as one: a crash between the two steps
// is completed at start-up from the journal and the staged temporaries.
#include "foundation/platform/ContainedPath.h"
#include "foundation/platform/StagingArea.h"
#include "foundation/platform/StoredPair.h"
#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <stdexcept>

namespace {

// Returns a marker text when the file cannot be opened, so a comparison tells a missing file from
// an empty one.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Truncates first, so nothing of a longer old content remains, and reports a short write as
// failure.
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

// Lists files, hidden ones included, sorted by name. Subfolders are left out, so a "kept" folder
// inside the journal folder does not make it look filled.
QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Every test starts with a picture and its side file, both with "old" content, in a device folder
// below the client data folder. Apply refuses targets outside that data folder, so new test paths
// belong below it as well.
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
    // The hook is shared by the whole process. Clearing it here keeps a test that stopped early
    // from crashing the next one.
    void TearDown() override { StoredPair::SetBetweenStepsHook(nullptr); }

    // Staged new bytes for both files.
    std::vector<StoredPair::Step> NewPair()
    {
        // Staging leaves both targets as they are; Apply makes the change. The picture comes first
        // and the side file second, and the crash tests rely on that order when they expect the
        // side file to be the old one.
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
    // The new bytes wait in one common staging folder and not beside their target, where a reader
    // of the device folder could meet them.
    for (const auto& step : steps)
        EXPECT_EQ(QFileInfo(step.temporary).absolutePath(), StagingArea::Folder());
    EXPECT_EQ(Entries(device), (QStringList{QStringLiteral("Uraufnahme.dcm"), QStringLiteral("Uraufnahme.json")}));
    QString error;
    ASSERT_TRUE(StoredPair::Apply(steps, &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(stored), QByteArray("new picture"));
    EXPECT_EQ(ReadAll(side), QByteArray("new side"));
    // Success leaves no trace: the temporaries have been moved to their targets and the journal is
    // gone.
    EXPECT_TRUE(Entries(StagingArea::Folder()).isEmpty());
    EXPECT_TRUE(Entries(StoredPair::JournalFolder()).isEmpty());
}

TEST_F(StoredPairTest, AFailingFirstStepChangesNothing)
{
    // A folder where the picture belongs: it cannot be replaced.
    ASSERT_TRUE(QFile::remove(stored));
    // Staging still works with a folder at the target, so the failure shows up in Apply, at the
    // first step.
    ASSERT_TRUE(QDir().mkpath(stored));
    const auto steps = NewPair();
    QString error;
    EXPECT_FALSE(StoredPair::Apply(steps, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(stored).isDir());
    EXPECT_EQ(ReadAll(side), QByteArray("old side"));
    // On failure Apply also clears the temporaries itself, including that of the second step,
    // whose turn never came.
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
        // The previous case has replaced the files, so both are set back before the next one.
        ASSERT_TRUE(Write(stored, "old picture"));
        ASSERT_TRUE(Write(side, "old side"));
        // An empty temporary means that the target is deleted; otherwise the temporary replaces
        // it.
        const std::vector<StoredPair::Step> steps
            = c.remove ? std::vector<StoredPair::Step>{{QString(), stored}, {QString(), side}} : NewPair();
        StoredPair::SetBetweenStepsHook(&Crash);
        // The hook's exception passes through Apply without any rollback, which is what leaves the
        // half-done state for recovery.
        EXPECT_THROW(StoredPair::Apply(steps), std::runtime_error);
        StoredPair::SetBetweenStepsHook(nullptr);
        // What the crash left: the first step done, the second not.
        EXPECT_EQ(ReadAll(side), QByteArray("old side"));
        // The journal is on disk before the second step starts; without it start-up could not know
        // what remains.
        EXPECT_EQ(Entries(StoredPair::JournalFolder()).size(), 1);

        // The result is the number of journals completed. This runs before the leftovers are
        // removed, because the staged side file is still needed as the source of the open step.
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
    // A leftover has both a leading dot and a random suffix. The two files marked "kept" have one
    // of these each: ".hidden" lacks the suffix and "Bild.dcm.a1B2c3" lacks the dot, so neither
    // may be removed.
    ASSERT_TRUE(Write(device + QStringLiteral("/.Uraufnahme.dcm.a1B2c3"), "cut"));
    ASSERT_TRUE(Write(volume + QStringLiteral("/.Schicht1.dcm.Zz9Yy8"), "cut"));
    ASSERT_TRUE(Write(device + QStringLiteral("/.hidden"), "kept"));
    ASSERT_TRUE(Write(device + QStringLiteral("/Bild.dcm.a1B2c3"), "kept"));
    // A journal cut while it was written is no pair: it goes, nothing else moves.
    ASSERT_TRUE(Write(StoredPair::JournalFolder() + QStringLiteral("/0001-x.json"), "{\"steps\":[{\"tempo"));

    // Recover clears the device folders itself, subfolders included, but counts completed journals
    // alone, so the result is 0 although files went.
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
    // The folder in use, the new one waiting in work, the place where the old one is parked
    // meanwhile, and the JSON file beside the folder.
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
    // The parking folder is deliberately not made here, as the first step creates that name by
    // moving the old volume to it.
    EXPECT_TRUE(QDir().mkpath(swap.staging));
    EXPECT_TRUE(Write(swap.volume + QStringLiteral("/IM1"), "old slice"));
    EXPECT_TRUE(Write(swap.staging + QStringLiteral("/IM1"), "new slice"));
    EXPECT_TRUE(Write(swap.side, "old side"));
    const QString sideTemporary = StoredPair::Stage(swap.side, "new side");
    EXPECT_FALSE(sideTemporary.isEmpty());
    using Kind = StoredPair::Step::Kind;
    // The order carries the safety of the swap. The old volume moves away first to free its name,
    // the new one takes that name, then the side file follows. The old tree is deleted last, so it
    // can still be put back if an earlier step fails. In all four, the first path is the source
    // and the second the target; the deletion has no source.
    swap.steps = {{swap.volume, swap.aside, Kind::MoveAside},
                  {swap.staging, swap.volume, Kind::Place},
                  {sideTemporary, swap.side, Kind::Replace},
                  {QString(), swap.aside, Kind::RemoveTree}};
    return swap;
}

// Number of the gap between two steps at which the hook throws. The counter below is raised before
// it is compared, so 0 matches no gap and lets Apply run through.
int g_crashAt = 0;
// Counts hook calls across one Apply and must be set to 0 before each run.
int g_between = 0;
QString g_vanishing;

void CrashAtChosenStep()
{
    if (++g_between == g_crashAt)
        throw std::runtime_error("killed");
}

void TemporaryVanishes()
{
    // The second gap lies after the new volume is in place and before the side file's turn.
    if (++g_between == 2)
        QFile::remove(g_vanishing);
}

} // namespace

TEST_F(StoredPairTest, AVolumeAndItsSideFileLandAsOneAfterACrashAtAnyStep)
{
    // Four steps have three gaps. After gap 1 there is no volume under its name, after gap 2 the
    // new volume stands beside the old side file, and after gap 3 only the deletion is left.
    // Recovery finishes forward from all three.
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
        // The staged folder was renamed and not copied, so nothing remains of it, and the parked
        // old volume is deleted even when recovery does the last step.
        EXPECT_FALSE(QFileInfo::exists(swap.staging));
        EXPECT_FALSE(QFileInfo::exists(swap.aside));
        EXPECT_TRUE(Entries(StoredPair::JournalFolder()).isEmpty());
        EXPECT_TRUE(Entries(StagingArea::Folder()).isEmpty());
        EXPECT_EQ(StoredPair::Recover(), 0);
        // Clears the swapped volume so that the next pass builds its old one from nothing.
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
    // A step that fails while the program runs is undone, whereas a crash is completed at the next
    // start. Here the renames are taken back in the running call.
    EXPECT_FALSE(StoredPair::Apply(swap.steps, &error));
    StoredPair::SetBetweenStepsHook(nullptr);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadAll(swap.volume + QStringLiteral("/IM1")), QByteArray("old slice"));
    EXPECT_EQ(ReadAll(swap.side), QByteArray("old side"));
    // The staged volume is its owner's again; nothing was removed.
    EXPECT_EQ(ReadAll(swap.staging + QStringLiteral("/IM1")), QByteArray("new slice"));
    // The parked folder was moved back to its place, so its name is free again.
    EXPECT_FALSE(QFileInfo::exists(swap.aside));
    EXPECT_TRUE(Entries(StoredPair::JournalFolder()).isEmpty());
}

namespace {

// Every entry below folder (links as links, never followed) with its bytes or link target.
std::map<std::string, std::string> Snapshot(const QString& folder)
{
    std::map<std::string, std::string> entries;
    // Without the flag for following links the iterator does not enter linked folders. The System
    // filter also lists links whose target is missing.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const std::string name = info.absoluteFilePath().mid(folder.size()).toStdString();
        // Must come before the folder test, because isDir looks through a link at its target.
        if (info.isSymLink())
            entries[name] = "link to " + info.symLinkTarget().toStdString();
        else if (info.isDir())
            entries[name] = "folder";
        else
            entries[name] = ReadAll(info.absoluteFilePath()).toStdString();
    }
    return entries;
}

// Collects what start-up recovery logs.
QStringList g_recoveryLog;
void CollectRecoveryLog(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    // Messages of other categories are dropped, not passed to the earlier handler, for as long as
    // this one is installed.
    if (context.category && QByteArray(context.category) == "tervan.recovery")
        g_recoveryLog << message;
}

// Captures recovery messages for the length of a scope. The list is global and is cleared on
// construction, so two of these must not be alive at once.
class RecoveryLog {
public:
    RecoveryLog() : m_previous(qInstallMessageHandler(&CollectRecoveryLog)) { g_recoveryLog.clear(); }
    ~RecoveryLog() { qInstallMessageHandler(m_previous); }
    QStringList Lines() const { return g_recoveryLog; }

private:
    QtMessageHandler m_previous;
};

QByteArray JsonText(const QString& text)
{
    // Backslashes are doubled before quotes are escaped. In the other order the backslash put
    // before a quote would be doubled too, and the quote would end the string.
    return "\"" + text.toUtf8().replace("\\", "\\\\").replace("\"", "\\\"") + "\"";
}

// Leaves out "kind" when none is given, as with a plain replacement or deletion.
QByteArray StepJson(const QString& temporary, const QString& target, const char* kind = nullptr)
{
    QByteArray step = "{\"temporary\":" + JsonText(temporary) + ",\"target\":" + JsonText(target);
    if (kind)
        step += ",\"kind\":\"" + QByteArray(kind) + "\"";
    return step + "}";
}

// Building the text by hand allows journals with steps that Apply itself would refuse to write.
QByteArray StepsJson(const QList<QByteArray>& steps)
{
    return "{\"steps\":[" + steps.join(',') + "]}\r\n";
}

} // namespace

// A journal is input like any file on disk: whatever it names outside the data
// folder, through a link or from outside into a device folder, the journal is
// refused whole, kept aside, logged, and nothing it names changes.
TEST_F(StoredPairTest, StartUpRefusesHostileJournalsWholeAndTouchesNothingTheyName)
{
    QTemporaryDir outsideRoot;
    ASSERT_TRUE(outsideRoot.isValid());
    const QString outside = outsideRoot.path();
    const QString data = folders.ClientDataDir();
    ASSERT_TRUE(Write(outside + QStringLiteral("/victim.dcm"), "outside file"));
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/tree/inner")));
    ASSERT_TRUE(Write(outside + QStringLiteral("/tree/inner/keep.dcm"), "outside tree"));
    ASSERT_TRUE(Write(outside + QStringLiteral("/payload.dcm"), "outside payload"));
    // Links inside the data folder that point out of it.
    ASSERT_TRUE(QFile::link(outside, device + QStringLiteral("/out")));
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/work")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/tree"), data + QStringLiteral("/work/replaced-link")));
    // The name has the form of a genuine staged file, so the link is the thing that must cause the
    // refusal.
    const QString stagedLink = StagingArea::Folder() + QStringLiteral("/.Neu.dcm.a1B2c3");
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/payload.dcm"), stagedLink));

    // On Linux ".." at the root stays at the root, so surplus climbs do no harm and the path ends
    // up at the outside folder while still beginning inside the data folder.
    const QString climb = device + QStringLiteral("/../../../../../../../../../../../..") + outside;
    // Lying inside the data folder is not enough: the "moveaside" row has both paths in a device
    // folder and is still refused. The row with two steps starts with one that is valid alone, so
    // all steps must be checked before the first is carried out. The truncated row is a valid
    // journal cut after 40 bytes.
    const struct {
        const char* name;
        QByteArray journal;
    } cases[] = {
        {"an absolute path outside", StepsJson({StepJson({}, outside + QStringLiteral("/victim.dcm"))})},
        {"a tree climbing out with ..",
         StepsJson({StepJson({}, climb + QStringLiteral("/tree"), "removetree")})},
        {"a path through a link inside the data folder",
         StepsJson({StepJson({}, device + QStringLiteral("/out/victim.dcm"))})},
        {"a tree through a link in work",
         StepsJson({StepJson({}, data + QStringLiteral("/work/replaced-link/inner"), "removetree")})},
        {"a rename from outside into a device folder",
         StepsJson({StepJson(outside + QStringLiteral("/payload.dcm"), device + QStringLiteral("/Neu.dcm"))})},
        {"a staged file that is a link out",
         StepsJson({StepJson(stagedLink, device + QStringLiteral("/Neu.dcm"))})},
        {"a moved-aside folder taken out of the device folder",
         StepsJson({StepJson(stored, device + QStringLiteral("/Anders.dcm"), "moveaside")})},
        {"a sound step beside an outside one",
         StepsJson({StepJson({}, stored), StepJson({}, outside + QStringLiteral("/victim.dcm"))})},
        {"a garbled file", QByteArray("\x01\x02{steps: nonsense\xff", 20)},
        {"a truncated file", StepsJson({StepJson({}, stored)}).left(40)},
    };
    // Called for the folder it creates, which would otherwise appear as a difference between the
    // two snapshots.
    StoredPair::JournalFolder();
    const auto outsideBefore = Snapshot(outside);
    const auto dataBefore = Snapshot(data);
    // Runs all journals with both ways of resolving a path beneath the data folder, as both must
    // refuse the same ones.
    for (bool walk : {false, true}) {
        SetWalkBeneathForTesting(walk);
        int n = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (walk ? ", walk" : ", openat2"));
            const QString name = QStringLiteral("00000000000000%1-hostile.json").arg(++n);
            ASSERT_TRUE(Write(StoredPair::JournalFolder() + QLatin1Char('/') + name, c.journal));
            // Made anew for every journal, so the single line expected below belongs to this one.
            RecoveryLog log;
            EXPECT_EQ(StoredPair::Recover(), 0);
            EXPECT_EQ(Snapshot(outside), outsideBefore);
            // Nothing moved into or out of a device folder; the journal alone moved aside.
            auto dataAfter = Snapshot(data);
            const QString kept = QStringLiteral("/journal/kept/") + name + QStringLiteral(".refused");
            // The refused file keeps its bytes under a new suffix. If it were missing, the index
            // operator would add an empty entry and the comparison would fail.
            EXPECT_EQ(dataAfter[kept.toStdString()], c.journal.toStdString());
            // With the kept journal and its folder taken out of the snapshot, everything else must
            // equal the state before.
            dataAfter.erase(kept.toStdString());
            dataAfter.erase("/journal/kept");
            EXPECT_EQ(dataAfter, dataBefore);
            ASSERT_EQ(log.Lines().size(), 1);
            EXPECT_TRUE(log.Lines().first().contains(name));
            EXPECT_TRUE(log.Lines().first().contains(QStringLiteral("refused")));
            // The second round uses the same names again, so the kept file must not stay.
            ASSERT_TRUE(QFile::remove(data + kept));
        }
    }
    // The setting is process-wide and would otherwise carry over into later tests.
    SetWalkBeneathForTesting(false);
}

// A journal whose staged file is lost completes nothing: the pair keeps what
// it had (a volume gets its old folder back), and the log says so.
TEST_F(StoredPairTest, AJournalWhoseStagedFileIsMissingCompletesNothing)
{
    // Nothing done yet when the crash came: a first step that changes nothing.
    std::vector<StoredPair::Step> steps = NewPair();
    // Deleting a file that does not exist counts as done. The crash after this step therefore
    // leaves a journal open with both targets untouched, and the staged picture is now at index 1.
    steps.insert(steps.begin(), StoredPair::Step {QString(), device + QStringLiteral("/nie-da.dcm")});
    g_crashAt = 1;
    g_between = 0;
    StoredPair::SetBetweenStepsHook(&CrashAtChosenStep);
    EXPECT_THROW(StoredPair::Apply(steps), std::runtime_error);
    StoredPair::SetBetweenStepsHook(nullptr);
    ASSERT_TRUE(QFile::remove(steps[1].temporary));
    {
        RecoveryLog log;
        // A journal that cannot be completed is not counted. The staged side file was still
        // present, yet it must not land without its picture.
        EXPECT_EQ(StoredPair::Recover(), 0);
        StagingArea::RemoveLeftovers();
        EXPECT_EQ(ReadAll(stored), QByteArray("old picture"));
        EXPECT_EQ(ReadAll(side), QByteArray("old side"));
        ASSERT_EQ(log.Lines().size(), 1);
        EXPECT_TRUE(log.Lines().first().contains(QStringLiteral("missing")));
    }

    // A volume swap cut after both folder renames, its staged side file lost.
    const VolumeSwap swap = StageVolumeSwap(device, folders.ClientDataDir());
    g_crashAt = 2;
    g_between = 0;
    StoredPair::SetBetweenStepsHook(&CrashAtChosenStep);
    EXPECT_THROW(StoredPair::Apply(swap.steps), std::runtime_error);
    StoredPair::SetBetweenStepsHook(nullptr);
    // Makes sure that the crash really left the new volume in place, so that the old slice found
    // further down is the work of recovery.
    ASSERT_EQ(ReadAll(swap.volume + QStringLiteral("/IM1")), QByteArray("new slice"));
    ASSERT_TRUE(QFile::remove(swap.steps[2].temporary));
    {
        RecoveryLog log;
        EXPECT_EQ(StoredPair::Recover(), 0);
        // The old folder comes back from its parking place, so volume and side file match again.
        EXPECT_EQ(ReadAll(swap.volume + QStringLiteral("/IM1")), QByteArray("old slice"));
        EXPECT_EQ(ReadAll(swap.side), QByteArray("old side"));
        EXPECT_EQ(log.Lines().size(), 1);
    }
    EXPECT_TRUE(Entries(StoredPair::JournalFolder()).isEmpty());
    // One from each half of the test: journals that could not be completed are put away in a
    // subfolder, which the check above does not list.
    EXPECT_EQ(QDir(StoredPair::JournalFolder() + QStringLiteral("/kept")).entryList(QDir::Files).size(), 2);
}

// Interrupted journals are completed and say so, one line each.
TEST_F(StoredPairTest, EachCompletedJournalLeavesOneLogLine)
{
    // Active before Apply as well, so the single line also shows that Apply logs nothing in this
    // category.
    RecoveryLog log;
    const auto steps = NewPair();
    StoredPair::SetBetweenStepsHook(&Crash);
    EXPECT_THROW(StoredPair::Apply(steps), std::runtime_error);
    StoredPair::SetBetweenStepsHook(nullptr);
    EXPECT_EQ(StoredPair::Recover(), 1);
    EXPECT_EQ(ReadAll(side), QByteArray("new side"));
    ASSERT_EQ(log.Lines().size(), 1);
    EXPECT_TRUE(log.Lines().first().contains(QStringLiteral("completed")));
}

// What start-up would refuse is never journalled or carried out.
TEST_F(StoredPairTest, ApplyRefusesPathsOutsideTheDataFolder)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString victim = outside.filePath(QStringLiteral("victim.dcm"));
    ASSERT_TRUE(Write(victim, "outside"));
    ASSERT_TRUE(QFile::link(outside.path(), device + QStringLiteral("/out")));
    // One target names the outside file directly, the other reaches the same file through a link
    // in the device folder.
    for (const QString& target : {victim, device + QStringLiteral("/out/victim.dcm")}) {
        SCOPED_TRACE(target.toStdString());
        QString error;
        // The first step alone would be a valid deletion. Since the picture survives, the paths of
        // all steps are checked before any step runs.
        EXPECT_FALSE(StoredPair::Apply({{QString(), stored}, {QString(), target}}, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(ReadAll(victim), QByteArray("outside"));
        EXPECT_EQ(ReadAll(stored), QByteArray("old picture"));
        EXPECT_TRUE(Entries(StoredPair::JournalFolder()).isEmpty());
    }
}
