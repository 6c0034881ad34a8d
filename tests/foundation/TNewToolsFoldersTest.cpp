/*
 * Checks which folders and log file names TNewTools reports, and which folders it creates on the
 * way. The tests set up a TestDataFolders object and then change what a lookup depends on:
 * environment variables, registry text, the clock or the executable path. In several tests one
 * TNewTools object has to notice such a change between two calls. A ScopedExecutablePath must stay
 * alive for the calls it affects, because its destructor drops the override.
 */
#include "foundation/core/TNewTools.h"
#include "foundation/platform/ProgramLocation.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// Gives the permission bits with the file type masked off. A failed stat gives -1, which no real
// mode can equal, so a missing folder fails the comparison with 0700.
int ModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Restores the real executable path after a test stood in another one.
struct ScopedExecutablePath {
    // The destructor sets an empty path, not the one that was set before. Nesting two of these
    // would end the outer override early, so two paths need separate blocks.
    explicit ScopedExecutablePath(const QString& path) { SetExecutablePathForTesting(path); }
    ~ScopedExecutablePath() { SetExecutablePathForTesting(QString()); }
};

} // namespace

TEST(TNewToolsFolders, ClientDataDirIsCreatedOnlyWhenAsked)
{
    TestDataFolders folders;
    TNewTools tools;
    EXPECT_EQ(tools.GetSpecialFolder(35), folders.CommonAppData());
    EXPECT_EQ(tools.GetSpecialFolder(26), folders.UserAppData());

    // The call without the create flag has to come first, while the folder is still absent: the
    // answer is empty and nothing is made. After the call with true it gives the path.
    EXPECT_TRUE(tools.GetClientDataDir(false).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folders.ClientDataDir()));

    EXPECT_EQ(tools.GetClientDataDir(true), folders.ClientDataDir());
    EXPECT_TRUE(QFileInfo(folders.ClientDataDir()).isDir());
    EXPECT_EQ(ModeOf(folders.ClientDataDir()), 0700);
    EXPECT_EQ(tools.GetClientDataDir(false), folders.ClientDataDir());
}

TEST(TNewToolsFolders, UnresolvableBaseGivesEmptyAndCreatesNothing)
{
    // No usable override, XDG folder or home: nothing is composed at the root.
    ScopedEnv common("TERVAN_COMMON_APPDATA", QString());
    ScopedEnv user("TERVAN_USER_APPDATA", QString());
    ScopedEnv data("XDG_DATA_HOME", QString());
    ScopedEnv config("XDG_CONFIG_HOME", QString());
    // With the root as home, plain joining would give /morlat, which a process with enough rights
    // could really create. Such a home has to count as unusable, for the log name as well.
    ScopedEnv home("HOME", QStringLiteral("/"));
    TNewTools tools;
    EXPECT_TRUE(tools.GetClientDataDir(true).isEmpty());
    EXPECT_TRUE(tools.GetUserDataDir().isEmpty());
    EXPECT_TRUE(tools.GetThreadLogFileName(QStringLiteral("TLoadBitmapToImageEnThread")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/vedavizavudi")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/morlat")));
}

TEST(TNewToolsFolders, UserDataDirAndThreadLogs)
{
    TestDataFolders folders;
    TNewTools tools;
    const QString userDir = folders.UserAppData() + QStringLiteral("/morlat");
    EXPECT_EQ(tools.GetUserDataDir(), userDir);
    EXPECT_TRUE(QFileInfo(userDir).isDir());

    // The last millisecond of 9 December. Clock values count in days, so the later step of
    // 1/86400000 is one millisecond (24 * 60 * 60 * 1000 = 86400000) and turns 20251209 into
    // 20251210.
    ScopedFakeClock clock(EncodeDateTime(2025, 12, 9, 23, 59, 59, 999));
    QString path;
    tools.GetThreadLogFileName(QStringLiteral("TLoadBitmapToImageEnThread"), path);
    EXPECT_EQ(path, userDir + QStringLiteral("/Logs/Threads/TLoadBitmapToImageEnThread20251209.log"));
    EXPECT_TRUE(QFileInfo(userDir + QStringLiteral("/Logs/Threads")).isDir());
    EXPECT_EQ(ModeOf(userDir + QStringLiteral("/Logs/Threads")), 0700);
    // One millisecond later it is the next day's file.
    clock.Advance(1.0 / 86400000.0);
    EXPECT_EQ(tools.GetThreadLogFileName(QStringLiteral("TLoadBitmapToImageEnThread")),
              userDir + QStringLiteral("/Logs/Threads/TLoadBitmapToImageEnThread20251210.log"));
}

TEST(TNewToolsFolders, ServiceProgramsLogBesideTheirParentFolder)
{
    TestDataFolders folders;
    TNewTools tools;
    ScopedFakeClock clock(EncodeDateTime(2025, 12, 9, 8, 0, 0));
    const QString today = QStringLiteral("20251209");
    {
        // The program's folder is Client and its parent is Service Tools, so the logs belong in
        // Service Tools/Logs/Threads.
        ScopedExecutablePath exe(folders.Root() + QStringLiteral("/Service Tools/Client/app"));
        EXPECT_EQ(tools.GetThreadLogFileName(QStringLiteral("T")),
                  folders.Root() + QStringLiteral("/Service Tools/Logs/Threads/T") + today + QStringLiteral(".log"));
    }
    {
        // The parent would be the root: no folder is made there.
        ScopedExecutablePath exe(QStringLiteral("/myservice/app"));
        // The result is empty: there is no fallback to the user data folder.
        EXPECT_TRUE(tools.GetThreadLogFileName(QStringLiteral("T")).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/Logs")));
    }
}

TEST(TNewToolsFolders, InstallAndDataFoldersFromRegistry)
{
    TestDataFolders folders;
    TNewTools tools;
    // Nothing known.
    EXPECT_TRUE(tools.GetInstallDir().isEmpty());
    EXPECT_TRUE(tools.GetDataDir().isEmpty());

    const QString main = QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\morlat]\n\"InstallDir\"=\"%1\"\n\"DBDir\"=\"%2\"\n");
    const QString light = QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\morlatLight]\n\"InstallDir\"=\"/opt/light\"\n"
                                         "\"DBDir\"=\"/srv/lightdata\"\n\"IsMorlatLightCloud\"=dword:%1\n");
    const QString userMain = QStringLiteral("[HKEY_CURRENT_USER\\SOFTWARE\\morlat]\n\"DBDir\"=\"/home/me/data\"\n");
    // The first row keeps the trailing slash of the install folder as stored. In the second the
    // user's DBDir wins over the machine's, while the install folder still comes from the machine
    // key. The third and fourth differ in the cloud flag alone.
    const struct {
        QString machine;
        QString user;
        const char* install;
        const char* data;
    } cases[] = {
        {main.arg(QStringLiteral("/opt/morlat/"), QStringLiteral("/srv/data")), QString(), "/opt/morlat/", "/srv/data"},
        {main.arg(QStringLiteral("/opt/morlat"), QStringLiteral("/srv/data")), userMain, "/opt/morlat", "/home/me/data"},
        // Empty main values fall back to the companion key only for the cloud edition.
        {main.arg(QString(), QString()) + light.arg(QStringLiteral("00000001")), QString(), "/opt/light", "/srv/lightdata"},
        {main.arg(QString(), QString()) + light.arg(QStringLiteral("00000000")), QString(), "", ""},
        // Without the main key the companion key is not consulted.
        {light.arg(QStringLiteral("00000001")), QString(), "", ""},
    };
    for (const auto& c : cases) {
        folders.WriteMachineRegistry(c.machine);
        folders.WriteUserRegistry(c.user);
        EXPECT_EQ(tools.GetInstallDir(), QString::fromUtf8(c.install)) << c.machine.toStdString();
        EXPECT_EQ(tools.GetDataDir(), QString::fromUtf8(c.data)) << c.machine.toStdString();
    }
}

TEST(TNewToolsFolders, ProgramThatIsTheCompanionItself)
{
    TestDataFolders folders;
    TNewTools tools;
    ScopedExecutablePath exe(folders.Root() + QStringLiteral("/bin/MORLATLIGHT.EXE"));
    // Not the cloud edition: the program's own folder.
    EXPECT_EQ(tools.GetLightInstallDir(), folders.Root() + QStringLiteral("/bin"));
    EXPECT_TRUE(tools.IsLightEnvironment());
    folders.WriteMachineRegistry(QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\morlatLight]\n"
                                                "\"IsMorlatLightCloud\"=dword:00000001\n\"InstallDir\"=\"/opt/cloud\"\n"));
    EXPECT_EQ(tools.GetLightInstallDir(), QStringLiteral("/opt/cloud"));
    // The main key is missing here, yet the companion's folder is returned, because the running
    // program is the companion. In the registry test a companion key without the main key gives an
    // empty result.
    EXPECT_EQ(tools.GetInstallDir(), QStringLiteral("/opt/cloud"));
}

TEST(TNewToolsFolders, LightEnvironmentMarkerFile)
{
    TestDataFolders folders;
    TNewTools tools;
    ScopedExecutablePath exe(folders.Root() + QStringLiteral("/app/tervan"));
    EXPECT_FALSE(tools.IsLightEnvironment());
    // The marker lies beside the executable app/tervan. The same object must see it on the next
    // call, so the earlier false may not be remembered.
    folders.WriteFile(QStringLiteral("app/cdfilelist.ini"));
    EXPECT_TRUE(tools.IsLightEnvironment());
    EXPECT_FALSE(tools.IsWow64());
}
