/*
 * Converts one document to PDF by running LibreOffice through a launcher and reading the file it
 * leaves behind. Convert checks the program, takes a lock that is shared by the whole process,
 * prepares the profile and a fresh job folder, calls Run and then deletes the job folder. Run
 * builds the launcher's command line, starts it in a session of its own and polls until it ends,
 * is cancelled or exceeds the time limit. The helpers at the top find and kill the members of that
 * process group and pick the useful lines out of the output.
 */
#include "imaging/convert/OfficeConverter.h"

#include "foundation/core/TNewTools.h"
#include "foundation/platform/AtomicFile.h"
#include "foundation/platform/GuardedDelete.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <mutex>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// One LibreOffice per profile at a time: a second instance on the same profile
// would hand its work to the first one and return at once.
std::mutex g_officeMutex;

// Used for the wait on the lock as well as on the process, so it sets roughly how late a cancel is
// noticed.
constexpr int PollMs = 50;
constexpr int StartTimeoutMs = 30 * 1000;
constexpr int OutputKeepBytes = 16 * 1024;

// EnsureProfile searches an existing settings file for both property names, so a name changed here
// must be changed there too.
const char* const ProfileSettings =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
    "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\">"
    "<prop oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>3</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\">"
    "<prop oor:name=\"DisableMacrosExecution\" oor:op=\"fuse\"><value>true</value></prop></item>\n"
    "</oor:items>\n";

// Living (not zombie) processes of a process group, from /proc.
bool GroupHasLivingMembers(qint64 group)
{
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        bool numeric = false;
        it.fileName().toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(it.filePath() + QStringLiteral("/stat"));
        // A process may end between the listing and this open; it is then simply passed over.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The command name stands in parentheses and may itself hold spaces or ")", so the fields
        // are counted from the last one. From "42 (a) b) S 1 42 42" this leaves "S", "1", "42":
        // state, parent and process group.
        const int close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 3)
            continue;
        const char state = fields[0].isEmpty() ? '?' : fields[0].at(0);
        // A zombie stays listed until its parent collects it. Counting it would keep EndGroup
        // waiting for a process that no longer runs.
        if (state == 'Z' || state == 'X')
            continue;
        if (fields[2].toLongLong() == group)
            return true;
    }
    return false;
}

void KillGroup(qint64 group)
{
    // A negative id addresses a whole group. The guard matters: 0 would signal the caller's own
    // group, and -1 every process this user may signal.
    if (group > 1)
        ::kill(-static_cast<pid_t>(group), SIGKILL);
}

// Kills what is left of the group and waits briefly until it is gone.
void EndGroup(qint64 group)
{
    if (group <= 1 || !GroupHasLivingMembers(group))
        return;
    KillGroup(group);
    QElapsedTimer timer;
    timer.start();
    // The wait is bounded to two seconds, so the caller goes on even if a member has not gone by
    // then.
    while (GroupHasLivingMembers(group) && timer.elapsed() < 2000)
        QThread::msleep(10);
}

std::once_flag g_noLandlockLogged;
std::once_flag g_noPrivateTmpLogged;

// The launcher's line of a weaker barrier, logged once per run of the program.
void LogLauncherNote(const QByteArray& output, const char* marker, std::once_flag& once)
{
    // Takes the text from the marker to the end of its line, or to the end of the output given
    // when no line break follows.
    const qsizetype at = output.indexOf(marker);
    if (at < 0)
        return;
    std::call_once(once, [&] {
        const qsizetype end = output.indexOf('\n', at);
        qWarning().noquote() << "Office conversion:" << QString::fromLocal8Bit(output.mid(at, end < 0 ? -1 : end - at));
    });
}

QString LastLine(const QByteArray& output)
{
    // Trimmed before the split, since a line break at the end would otherwise make the last line
    // empty.
    const QList<QByteArray> lines = output.trimmed().split('\n');
    return lines.isEmpty() ? QString() : QString::fromLocal8Bit(lines.last().trimmed());
}

} // namespace

// Both arguments are kept as references and must outlive the converter. The flag is read again and
// again while Convert runs, so another thread can set it to stop the work.
OfficeConverter::OfficeConverter(const DocumentConversionSettings& settings, const std::atomic_bool& cancel)
    : m_settings(settings), m_cancel(cancel)
{
}

QString OfficeConverter::LauncherPath()
{
    const QString overridden = qEnvironmentVariable("TERVAN_OFFICE_LAUNCHER");
    if (!overridden.isEmpty())
        return overridden;
    // The link is resolved to the real executable, so the launcher is found beside it even when
    // the program was started through a symbolic link.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString beside = QFileInfo(self).absolutePath() + QStringLiteral("/tervan-office-launcher");
#ifdef TERVAN_OFFICE_LAUNCHER_BUILD_PATH
    if (!QFileInfo(beside).isExecutable() && QFileInfo(QStringLiteral(TERVAN_OFFICE_LAUNCHER_BUILD_PATH)).isExecutable())
        return QStringLiteral(TERVAN_OFFICE_LAUNCHER_BUILD_PATH);
#endif
    // Returned even when nothing is there; Run checks it and names this path in its message.
    return beside;
}

// For a program /opt/office/soffice and one writable folder /w/job this gives "--read=/opt/office
// --write=/w/job --private-tmp -- /opt/office/soffice", followed by the program's own arguments.
// The "--" divides the launcher's options from the command it starts.
QStringList OfficeConverter::LauncherArguments(const QString& program, const QStringList& arguments,
                                               const QStringList& writable, bool privateTmp)
{
    // The program's own folder is read (a stand-in of the tests lies outside the system's folders).
    QStringList launcher { QStringLiteral("--read=") + QFileInfo(program).absolutePath() };
    for (const QString& folder : writable)
        launcher << QStringLiteral("--write=") + folder;
    if (privateTmp)
        launcher << QStringLiteral("--private-tmp");
    launcher << QStringLiteral("--") << program;
    return launcher + arguments;
}

QString OfficeConverter::ProfileFolder(const QString& workFolder)
{
    return QDir(workFolder).filePath(QStringLiteral("office-profile"));
}

QStringList OfficeConverter::Arguments(const QString& profileFolder, const Job& job, const QString& jobFolder)
{
    // The source is always named "source." plus its suffix, and LibreOffice names its output after
    // it. Run relies on this when it opens source.pdf, and Convert writes the source under the
    // same name.
    return {
        QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profileFolder).toString(QUrl::FullyEncoded),
        QStringLiteral("--headless"),
        QStringLiteral("--norestore"),
        QStringLiteral("--nolockcheck"),
        QStringLiteral("--infilter=") + job.importFilter,
        QStringLiteral("--convert-to"),
        job.exportFilter,
        QStringLiteral("--outdir"),
        jobFolder,
        QDir(jobFolder).filePath(QStringLiteral("source.") + job.sourceSuffix),
    };
}

bool OfficeConverter::EnsureProfile(const QString& profileFolder, const QString& workFolder)
{
    const QString settingsFile = QDir(profileFolder).filePath(QStringLiteral("user/registrymodifications.xcu"));
    QFile existing(settingsFile);
    if (existing.open(QIODevice::ReadOnly)) {
        const QByteArray text = existing.readAll();
        existing.close();
        if (text.contains("\"DisableMacrosExecution\"") && text.contains("\"MacroSecurityLevel\""))
            return EnsurePrivateDir(profileFolder);
    }
    // Reached when the settings file is missing, unreadable or lacks one of the two names. If the
    // old folder cannot be removed, this fails instead of seeding new settings among old content.
    if (QFileInfo::exists(profileFolder) && !DeleteFolderGuarded(profileFolder, workFolder))
        return false;
    return EnsurePrivateDir(profileFolder) && EnsurePrivateDir(QDir(profileFolder).filePath(QStringLiteral("user")))
        && WriteFileAtomically(settingsFile, QByteArray(ProfileSettings), nullptr, true);
}

// The configured folder wins, else "work" in the client's data folder. Empty when there is no data
// folder, which Convert reports as WriteFailed.
QString OfficeConverter::WorkFolder() const
{
    if (!m_settings.workFolder.isEmpty())
        return m_settings.workFolder;
    const QString dataDir = TNewTools().GetClientDataDir(true);
    return dataDir.isEmpty() ? QString() : QDir(dataDir).filePath(QStringLiteral("work"));
}

ImagingResult OfficeConverter::Convert(const Job& job, QByteArray* pdf)
{
    const QString program = m_settings.officeProgram.isEmpty() ? DocumentConversionSettings::InstalledOfficeProgram()
                                                               : m_settings.officeProgram;
    // A bare name such as "soffice" is refused here and not looked up in PATH.
    const QFileInfo programInfo(program);
    if (program.isEmpty() || !programInfo.isAbsolute() || !programInfo.isFile() || !programInfo.isExecutable())
        return ImagingResult::Failure(ImagingCode::NotSupported,
            QStringLiteral("LibreOffice wurde nicht gefunden (%1).").arg(program));

    const QString work = WorkFolder();
    if (work.isEmpty() || !EnsurePrivateDir(work))
        return ImagingResult::Failure(ImagingCode::WriteFailed,
            QStringLiteral("Der Arbeitsordner konnte nicht angelegt werden (%1).").arg(work));

    // Polled instead of blocking, so that a caller waiting behind another conversion can still be
    // cancelled. The lock is held until Convert returns and so covers the preparation of the
    // shared profile too.
    std::unique_lock lock(g_officeMutex, std::defer_lock);
    while (!lock.try_lock()) {
        if (m_cancel.load())
            return ImagingResult::Failure(ImagingCode::Cancelled);
        QThread::msleep(PollMs);
    }

    const QString profile = ProfileFolder(work);
    if (!EnsureProfile(profile, work))
        return ImagingResult::Failure(ImagingCode::WriteFailed,
            QStringLiteral("Das LibreOffice-Profil konnte nicht angelegt werden (%1).").arg(profile));

    const QString jobFolder =
        QDir(work).filePath(QStringLiteral("convert-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!EnsurePrivateDir(jobFolder))
        return ImagingResult::Failure(ImagingCode::WriteFailed,
            QStringLiteral("Der Arbeitsordner konnte nicht angelegt werden (%1).").arg(jobFolder));

    ImagingResult result;
    QString error;
    const QString source = QDir(jobFolder).filePath(QStringLiteral("source.") + job.sourceSuffix);
    // A failed write does not return at once but falls through to the deletion below, as does
    // every result of Run.
    if (!WriteFileAtomically(source, job.source, &error, true)) {
        result = ImagingResult::Failure(ImagingCode::WriteFailed, error);
    } else {
        result = Run(program, Arguments(profile, job, jobFolder), jobFolder, pdf);
    }
    DeleteFolderGuarded(jobFolder, work);
    return result;
}

ImagingResult OfficeConverter::Run(const QString& program, const QStringList& arguments, const QString& jobFolder,
    QByteArray* pdf)
{
    const QString launcher = LauncherPath();
    if (!QFileInfo(launcher).isExecutable())
        return ImagingResult::Failure(ImagingCode::NotSupported,
            QStringLiteral("Das Startprogramm für LibreOffice fehlt (%1).").arg(launcher));
    QProcess process;
    process.setProgram(launcher);
    // The profile is found from the parent of jobFolder, so jobFolder must lie directly in the
    // work folder.
    const QStringList writable = QStringList { ProfileFolder(QFileInfo(jobFolder).absolutePath()), jobFolder }
        + m_settings.extraWritableFolders;
    const QString tmp = QDir(jobFolder).filePath(QStringLiteral("tmp"));
    if (!EnsurePrivateDir(tmp))
        return ImagingResult::Failure(ImagingCode::WriteFailed,
            QStringLiteral("Der Arbeitsordner konnte nicht angelegt werden (%1).").arg(tmp));
    process.setArguments(LauncherArguments(program, arguments, writable, true));
    process.setWorkingDirectory(jobFolder);
    // Whatever the suite writes outside its profile lands in the conversion's folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), jobFolder);
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    process.setProcessEnvironment(environment);
    // One stream carries the launcher's notes from stderr and the suite's messages, so a single
    // read sees both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A group of its own, so that a stop reaches soffice.bin too.
    process.setChildProcessModifier([] { ::setsid(); });
    process.start();
    if (!process.waitForStarted(StartTimeoutMs))
        return ImagingResult::Failure(ImagingCode::NotSupported,
            QStringLiteral("LibreOffice konnte nicht gestartet werden: %1").arg(process.errorString()));
    // After setsid the child leads its group, so its process id is the group's id as well. It is
    // kept now because QProcess reports 0 once the process has ended.
    const qint64 group = process.processId();

    QByteArray output;
    auto keepOutput = [&output, &process] {
        // Notes are looked for in the new output before the older part is cut off; the end is what
        // LastLine needs.
        const QByteArray more = process.readAll();
        LogLauncherNote(more, NoLandlockMarker, g_noLandlockLogged);
        LogLauncherNote(more, NoPrivateTmpMarker, g_noPrivateTmpLogged);
        output += more;
        if (output.size() > OutputKeepBytes)
            output = output.right(OutputKeepBytes);
    };

    QElapsedTimer timer;
    // Started after the process, so time spent waiting for the lock does not count against the
    // limit.
    timer.start();
    while (process.state() != QProcess::NotRunning) {
        if (process.waitForFinished(PollMs))
            break;
        keepOutput();
        const bool cancelled = m_cancel.load();
        const bool timedOut = timer.elapsed() >= m_settings.timeLimitMs;
        if (!cancelled && !timedOut)
            continue;
        // First the whole group is killed, then QProcess collects its direct child, and EndGroup
        // waits for members that are still alive.
        KillGroup(group);
        process.waitForFinished(5000);
        EndGroup(group);
        // A cancel goes first when both apply. The two share one code, and only the time limit
        // carries a text.
        if (cancelled)
            return ImagingResult::Failure(ImagingCode::Cancelled);
        return ImagingResult::Failure(ImagingCode::Cancelled,
            QStringLiteral("Die Umwandlung hat das Zeitlimit von %1 s überschritten.")
                .arg(m_settings.timeLimitMs / 1000.0));
    }
    // Collects what arrived between the last poll and the exit, often the very line the error
    // message needs.
    keepOutput();
    // Whatever the launcher left running goes with it.
    EndGroup(group);

    // True when a signal ended the process. An exit code other than 0 does not fail here; the
    // output file decides.
    if (process.exitStatus() != QProcess::NormalExit)
        return ImagingResult::Failure(ImagingCode::FormatIncorrect, QStringLiteral("LibreOffice wurde beendet."));
    // LibreOffice exits with 0 even when it could not load the document: only
    // the output file tells.
    QFile outputFile(QDir(jobFolder).filePath(QStringLiteral("source.pdf")));
    if (!outputFile.open(QIODevice::ReadOnly))
        return ImagingResult::Failure(ImagingCode::FormatIncorrect,
            QStringLiteral("LibreOffice konnte das Dokument nicht umwandeln. %1").arg(LastLine(output)).trimmed());
    *pdf = outputFile.readAll();
    return ImagingResult::Success();
}
