#include "foundation/core/TNewTools.h"
#include "foundation/platform/ProcessList.h"
#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUuid>

namespace {

// A stand-in program: a copy of sleep under the wanted name, so /proc/PID/exe carries it.
QString MakeStandIn(const QString& folder, const QString& name)
{
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    const QString sleep = QFileInfo::exists(QStringLiteral("/bin/sleep")) ? QStringLiteral("/bin/sleep")
                                                                          : QStringLiteral("/usr/bin/sleep");
    QFile::remove(path);
    if (!QFile::copy(sleep, path))
        return QString();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

int CountRunning(const QString& imagePath)
{
    int count = 0;
    for (const ProcessInfo& process : ListUserProcesses())
        count += process.imagePath == imagePath ? 1 : 0;
    return count;
}

bool WaitForCount(const QString& imagePath, int expected)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        if (CountRunning(imagePath) == expected)
            return true;
        QThread::msleep(20);
    }
    return false;
}

// Ends every leftover stand-in when a test stops early.
struct KillAllOnExit {
    QString imagePath;
    ~KillAllOnExit()
    {
        for (const ProcessInfo& process : ListUserProcesses())
            if (process.imagePath == imagePath)
                KillUserProcess(process.pid, process.imagePath);
    }
};

struct ScopedProcessList {
    explicit ScopedProcessList(std::vector<ProcessInfo> list)
    {
        SetProcessListForTesting([list] { return list; });
    }
    ~ScopedProcessList() { SetProcessListForTesting({}); }
};

} // namespace

// One test owns the name morSpeech.exe: the suite's tests may run in parallel processes.
TEST(TNewToolsProcesses, StartFindAndEndByName)
{
    TestDataFolders folders;
    TNewTools tools;
    const QString program = MakeStandIn(folders.Root() + QStringLiteral("/Tools"), QStringLiteral("morSpeech.exe"));
    ASSERT_FALSE(program.isEmpty());
    KillAllOnExit cleanup{program};

    // Not running (an empty name or a bare folder names no process): nothing to end is a success.
    for (const QString& name : {QStringLiteral("morSpeech.exe"), QString(), QStringLiteral("/opt/tools/")}) {
        EXPECT_FALSE(tools.IsProcessRunning(name)) << name.toStdString();
        EXPECT_TRUE(tools.GetProcessPath(name).isEmpty()) << name.toStdString();
        EXPECT_TRUE(tools.TerminateProcessByName(name)) << name.toStdString();
    }

    // A missing program starts nothing and leaves the out window alone.
    quintptr window = 77;
    EXPECT_FALSE(tools.ExecuteProgram(nullptr, folders.Root() + QStringLiteral("/Tools/none.exe"), window, false,
                                      3000, true, {QStringLiteral("30")}));
    EXPECT_EQ(window, 77u);

    // Two copies; the wait with a time-out calls OnWait once.
    int waits = 0;
    tools.OnWait = [&waits](bool& cancel) {
        EXPECT_FALSE(cancel);
        ++waits;
    };
    qint64 first = 0;
    qint64 second = 0;
    ASSERT_TRUE(tools.ExecuteProgram(nullptr, program, window, false, 3000, true, {QStringLiteral("30")}, &first));
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(window, 0u);
    ASSERT_TRUE(tools.ExecuteProgram(nullptr, program, window, true, 0, false, {QStringLiteral("30")}, &second));
    EXPECT_EQ(waits, 1);
    EXPECT_GT(first, 0);
    EXPECT_NE(first, second);
    ASSERT_TRUE(WaitForCount(program, 2));

    // Found by name or by a path to the same file name, ignoring case.
    EXPECT_TRUE(tools.IsProcessRunning(QStringLiteral("MORSPEECH.EXE")));
    EXPECT_TRUE(tools.IsProcessRunning(QStringLiteral("/elsewhere/morSpeech.exe")));
    EXPECT_EQ(tools.GetProcessPath(QStringLiteral("morspeech.exe")), program);

    // Each call ends one of them.
    EXPECT_TRUE(tools.TerminateProcessByName(QStringLiteral("morSpeech.exe")));
    EXPECT_TRUE(WaitForCount(program, 1));
    EXPECT_TRUE(tools.IsProcessRunning(QStringLiteral("morSpeech.exe")));
    EXPECT_TRUE(tools.TerminateProcessByName(program));
    EXPECT_TRUE(WaitForCount(program, 0));
    EXPECT_FALSE(tools.IsProcessRunning(QStringLiteral("morSpeech.exe")));
    EXPECT_TRUE(tools.TerminateProcessByName(QStringLiteral("morSpeech.exe")));
}

TEST(TNewToolsProcesses, ArgumentsReachTheProgramUnchanged)
{
    // Arguments go to the program as given: no shell sees quotes, blanks or separators.
    TestDataFolders folders;
    TNewTools tools;
    const QString marker = folders.Root() + QStringLiteral("/touched; rm -rf $HOME");
    quintptr window = 0;
    ASSERT_TRUE(tools.ExecuteProgram(nullptr, QStringLiteral("/usr/bin/touch"), window, false, 0, true, {marker}));
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(marker) && timer.elapsed() < 5000)
        QThread::msleep(20);
    EXPECT_TRUE(QFileInfo::exists(marker));
}

TEST(TNewToolsProcesses, OnlyOwnLiveProcessesAreListed)
{
    const std::vector<ProcessInfo> processes = ListUserProcesses();
    ASSERT_FALSE(processes.empty());
    const qint64 self = QCoreApplication::applicationPid();
    bool foundSelf = false;
    for (size_t i = 0; i < processes.size(); ++i) {
        EXPECT_FALSE(processes[i].imagePath.isEmpty());
        if (i > 0) {
            EXPECT_LT(processes[i - 1].pid, processes[i].pid);
        }
        foundSelf = foundSelf || processes[i].pid == self;
    }
    EXPECT_TRUE(foundSelf);
    // A pid that runs another image is never signalled.
    QString error;
    EXPECT_FALSE(KillUserProcess(self, QStringLiteral("/not/this/image"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(KillUserProcess(0, QString()));
}

TEST(TNewToolsProcesses, CompanionFoldersFollowTheRunningCompanion)
{
    TestDataFolders folders;
    TNewTools tools;
    const QString companion = folders.WriteFile(QStringLiteral("Apps/Light/morlatLight.exe"), "x");
    folders.WriteMachineRegistry(QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\morlat]\n\"InstallDir\"=\"/opt/main\"\n"
                                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\morlatLight]\n\"DBDir\"=\"/srv/lightdata\"\n"));
    const QString second = folders.WriteFile(QStringLiteral("Other/morlatlight.exe"), "x");
    ScopedProcessList list({{10, QStringLiteral("/usr/bin/bash")}, {20, companion}, {30, second}});

    EXPECT_TRUE(tools.IsLightEnvironment());
    // The first companion in the list wins, whatever the registry says.
    EXPECT_EQ(tools.GetLightInstallDir(), folders.Root() + QStringLiteral("/Apps/Light"));
    EXPECT_EQ(tools.GetInstallDir(), folders.Root() + QStringLiteral("/Apps/Light"));
    EXPECT_EQ(tools.GetDataDir(), QStringLiteral("/srv/lightdata"));
    QDir().mkpath(folders.Root() + QStringLiteral("/Apps/Light/morlatData"));
    EXPECT_EQ(tools.GetDataDir(), folders.Root() + QStringLiteral("/Apps/Light/morlatData"));

    // A companion whose image file is gone counts as not found.
    QFile::remove(companion);
    QFile::remove(second);
    EXPECT_TRUE(tools.GetLightInstallDir().isEmpty());
    EXPECT_EQ(tools.GetInstallDir(), QStringLiteral("/opt/main"));
}
