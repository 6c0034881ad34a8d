/*
 * Exercises the code that decides where data lives and changes it on disk: folder lookup from
 * environment variables, atomic replacement of files, a staging folder for temporaries, and
 * guarded deletion of folder trees. The tests work on real temporary folders and inspect names,
 * modes and contents afterwards. Several check what must not have happened, such as a changed file
 * after a failed write, a stray temporary in a device folder, or a deletion outside the permitted
 * root.
 */
#include "foundation/platform/AtomicFile.h"
#include "foundation/platform/GuardedDelete.h"
#include "foundation/platform/ShellFolders.h"
#include "foundation/platform/StagingArea.h"
#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, so a link would report its own mode and not that of its target. The mask removes the
// file type bits and leaves the permissions, for example 0600; -1 means the path could not be
// examined.
int ModeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return st.st_mode & 07777;
}

// The marker for a file that cannot be opened keeps it distinct from an empty one.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(ShellFolders, ResolutionOrderAndUnusableValues)
{
    // Each base is tried in turn: own variable, XDG variable, then HOME. In the third row both
    // overrides are relative and are skipped, so /home/u gives /home/u/.local/share for common
    // data and /home/u/.config for user data. Trailing slashes are removed, as with /t/xdg/. When
    // HOME is unusable too, the result is empty instead of a path below the root or the current
    // folder.
    const struct {
        const char* own;
        const char* xdg;
        const char* home;
        const char* common;
        const char* user;
    } cases[] = {
        // own override wins; relative or root values are skipped; no base at all gives empty
        {"/t/own", "/t/xdg", "/home/u", "/t/own", "/t/own"},
        {"", "/t/xdg/", "/home/u", "/t/xdg", "/t/xdg"},
        {"relative/own", "rel/xdg", "/home/u", "/home/u/.local/share", "/home/u/.config"},
        {"/", "/", "/home/u/", "/home/u/.local/share", "/home/u/.config"},
        {"", "", "", "", ""},
        {"", "", "/", "", ""},
        {"", "", "relative", "", ""},
    };
    for (const auto& c : cases) {
        // All five variables are set for each row, so nothing from the real environment takes
        // part.
        ScopedEnv commonOwn("TERVAN_COMMON_APPDATA", QString::fromUtf8(c.own));
        ScopedEnv userOwn("TERVAN_USER_APPDATA", QString::fromUtf8(c.own));
        ScopedEnv dataHome("XDG_DATA_HOME", QString::fromUtf8(c.xdg));
        ScopedEnv configHome("XDG_CONFIG_HOME", QString::fromUtf8(c.xdg));
        ScopedEnv home("HOME", QString::fromUtf8(c.home));
        const QString context = QStringLiteral("own=%1 xdg=%2 home=%3").arg(c.own, c.xdg, c.home);
        EXPECT_EQ(CommonAppDataDir(), QString::fromUtf8(c.common)) << context.toStdString();
        EXPECT_EQ(UserAppDataDir(), QString::fromUtf8(c.user)) << context.toStdString();
        EXPECT_EQ(SpecialFolderPath(CSIDL_COMMON_APPDATA), CommonAppDataDir());
        EXPECT_EQ(SpecialFolderPath(CSIDL_APPDATA), UserAppDataDir());
    }
    // An unknown folder number gives an empty path, not a default folder.
    EXPECT_TRUE(SpecialFolderPath(5).isEmpty());
}

TEST(AtomicFile, ReplacesWholeFileAndKeepsOldOneOnFailure)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/settings.ini");
    QString error;
    ASSERT_TRUE(WriteFileAtomically(path, "first", &error)) << error.toStdString();
    ASSERT_TRUE(WriteFileAtomically(path, "second", &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(path), QByteArray("second"));
    // After two writes the folder lists just the target, so no visible temporary was left beside
    // it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("settings.ini")});

    // A folder that does not exist: nothing written, a reason given.
    const QString missing = dir.path() + QStringLiteral("/nope/file.txt");
    // Cleared so that the message checked below must come from this call.
    error.clear();
    EXPECT_FALSE(WriteFileAtomically(missing, "x", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(missing));

    // A read-only folder: the existing file keeps its content.
    if (::geteuid() != 0) {
        // Without write permission no new file can be created in the folder, so the replacement
        // fails early. The test is skipped for root, whom these permissions do not stop.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        EXPECT_FALSE(WriteFileAtomically(path, "third"));
        // Write permission has to come back, or the temporary folder could not be cleaned up at
        // the end.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_EQ(ReadAll(path), QByteArray("second"));
    }
    EXPECT_FALSE(WriteFileAtomically(QString(), "x"));
}

TEST(AtomicFile, PrivateFilesAndFolders)
{
    QTemporaryDir dir;
    const QString token = dir.path() + QStringLiteral("/token.xml");
    ASSERT_TRUE(WriteFileAtomically(token, "secret", nullptr, true));
    // The mode is compared exactly, so any access for group or others fails the test.
    EXPECT_EQ(ModeOf(token), 0600);
    // Replacing an existing, more open file makes it private too.
    const QString open = dir.path() + QStringLiteral("/open.txt");
    ASSERT_TRUE(WriteFileAtomically(open, "a"));
    // Gives others read access (mode 0604), so that a private write which merely kept the old mode
    // would be noticed.
    QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    ASSERT_TRUE(WriteFileAtomically(open, "b", nullptr, true));
    EXPECT_EQ(ModeOf(open), 0600);

    // Neither /a nor /a/b exists yet, so the call has to create the parents as well.
    const QString folder = dir.path() + QStringLiteral("/a/b/private");
    ASSERT_TRUE(EnsurePrivateDir(folder));
    EXPECT_EQ(ModeOf(folder), 0700);
    EXPECT_TRUE(EnsurePrivateDir(folder)); // already there
    EXPECT_FALSE(EnsurePrivateDir(QString()));
    EXPECT_FALSE(EnsurePrivateDir(token)); // a file, not a folder
}

TEST(AtomicFile, TemporariesBelowTheClientDataFolderStayOutOfItsFolders)
{
    // Sets up the client data folder for this test; the staging folder and the device folder below
    // are judged relative to it.
    TestDataFolders folders;
    ASSERT_TRUE(QDir().mkpath(folders.ClientDataDir() + QStringLiteral("/A/K3/B")));
    const QString device = folders.ClientDataDir() + QStringLiteral("/A/K3/B");
    const QString target = device + QStringLiteral("/Konstanz1.json");

    QString temporary;
    // Creates the file and returns an open descriptor that the caller has to close; the path comes
    // back through the second argument.
    const int fd = StagingArea::CreateTemporary(target, &temporary);
    // Stops on failure, since the descriptor and the path are used below.
    ASSERT_GE(fd, 0);
    EXPECT_EQ(QFileInfo(temporary).absolutePath(), StagingArea::Folder());
    EXPECT_EQ(ModeOf(StagingArea::Folder()), 0700);
    EXPECT_EQ(ModeOf(temporary), 0600);
    ::close(fd);

    // A crash between creating and renaming leaves the temporary in staging only;
    // start-up removes it.
    EXPECT_TRUE(QDir(device).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // Returns the number of files removed: exactly the one temporary created above.
    EXPECT_EQ(StagingArea::RemoveLeftovers(), 1);
    EXPECT_FALSE(QFileInfo::exists(temporary));

    QString error;
    ASSERT_TRUE(WriteFileAtomically(target, "{}", &error)) << error.toStdString();
    EXPECT_EQ(ReadAll(target), QByteArray("{}"));
    EXPECT_EQ(QDir(device).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Konstanz1.json")});
    // A successful write empties staging again, because its temporary has become the target.
    EXPECT_TRUE(QDir(StagingArea::Folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // Outside the client data folder the temporary is made beside the target.
    QTemporaryDir other;
    const int outside = StagingArea::CreateTemporary(other.path() + QStringLiteral("/x.txt"), &temporary);
    ASSERT_GE(outside, 0);
    // The folder decides where the temporary goes: here it shares the folder of x.txt instead of
    // using staging.
    EXPECT_EQ(QFileInfo(temporary).absolutePath(), QFileInfo(other.path()).absoluteFilePath());
    ::close(outside);
}

// Gives each test its own tree with a permitted root "data" and a sibling "outside", which stands
// for everything a deletion must not touch.
class GuardedDeleteTest : public ::testing::Test {
protected:
    // The tree has a nested folder and a hidden file, so a deletion that overlooks dot files would
    // leave the folder non-empty and fail.
    void SetUp() override
    {
        root = dir.path() + QStringLiteral("/data");
        outside = dir.path() + QStringLiteral("/outside");
        QDir().mkpath(root + QStringLiteral("/work/sub"));
        QDir().mkpath(outside);
        Touch(root + QStringLiteral("/work/a.txt"));
        Touch(root + QStringLiteral("/work/sub/.hidden"));
        Touch(outside + QStringLiteral("/keep.txt"));
    }
    // Returns void because ASSERT_TRUE needs that; a failure leaves this helper but does not by
    // itself end SetUp.
    static void Touch(const QString& path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    QTemporaryDir dir;
    QString root;
    QString outside;
};

TEST_F(GuardedDeleteTest, RefusesDangerousPaths)
{
    // Covers empty, relative and root paths, wildcards, the root folder itself and paths leading
    // out of it. For example, /work/../../outside starts with the root as text, but two steps up
    // from work leave data and reach the sibling.
    const QString refused[] = {
        QString(),
        QStringLiteral("work"),
        QStringLiteral("/"),
        QStringLiteral("//"),
        root + QStringLiteral("/*"),
        root + QStringLiteral("/wor?"),
        root,                               // the root itself
        root + QStringLiteral("/.."),       // climbs out
        root + QStringLiteral("/work/../../outside"),
        outside,
        dir.path(),
    };
    for (const QString& path : refused) {
        QString error;
        // Any code other than 0 will do here; what matters is that the path is refused and a
        // reason given.
        EXPECT_NE(DeleteFolderGuardedCode(path, root, &error), 0) << path.toStdString();
        EXPECT_FALSE(error.isEmpty()) << path.toStdString();
    }
    // Looks at the disk as well, since a refusal reported after a partial deletion would pass the
    // checks above.
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/work/a.txt")));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
    // No usable root: nothing is deleted.
    EXPECT_FALSE(DeleteFolderGuarded(root + QStringLiteral("/work"), QString()));
    // A root of "/" would permit every absolute path, so it is refused like an empty one.
    EXPECT_FALSE(DeleteFolderGuarded(root + QStringLiteral("/work"), QStringLiteral("/")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/work/a.txt")));
}

TEST_F(GuardedDeleteTest, DeletesTreeWithoutFollowingLinks)
{
    // A link inside the tree to a folder outside, and a link to a file outside.
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/work/sub/linked")));
    // Both links lead to the same outside folder, one through a folder and one directly to the
    // file, so keep.txt shows whether either was followed.
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/keep.txt"), root + QStringLiteral("/work/file-link")));
    QString error;
    // The trailing slash is accepted and means the same folder.
    EXPECT_EQ(DeleteFolderGuardedCode(root + QStringLiteral("/work/"), root, &error), 0) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/work")));
    EXPECT_TRUE(QFileInfo::exists(root));
    // Compares the content and not just existence, so a file emptied through the link would be
    // noticed too.
    EXPECT_EQ(ReadAll(outside + QStringLiteral("/keep.txt")), QByteArray("x"));
    // Gone already.
    EXPECT_EQ(DeleteFolderGuardedCode(root + QStringLiteral("/work"), root), ENOENT);
}

TEST_F(GuardedDeleteTest, LinkedPathsStayInsideRoot)
{
    // The target itself is a link: only the link goes.
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/alias")));
    EXPECT_TRUE(DeleteFolderGuarded(root + QStringLiteral("/alias"), root));
    // Asks for the link itself, because exists() follows links and would answer for the target.
    EXPECT_FALSE(QFileInfo(root + QStringLiteral("/alias")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));

    // A linked parent that leads out of the root is refused.
    ASSERT_TRUE(QFile::link(dir.path(), root + QStringLiteral("/up")));
    // As text the path lies below the root, but "up" leads to the parent folder, so it really
    // means the outside folder. The check therefore has to resolve linked parents, while the last
    // component stays unresolved, as the alias above shows.
    EXPECT_FALSE(DeleteFolderGuarded(root + QStringLiteral("/up/outside"), root));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));

    // A plain file is not a folder.
    EXPECT_EQ(DeleteFolderGuardedCode(root + QStringLiteral("/work/a.txt"), root), ENOTDIR);
}
