#include "foundation/core/TNewTools.h"

#include "foundation/core/Clock.h"
#include "foundation/core/SharedConstants.h"
#include "foundation/core/TMorlatRegistryClass.h"
#include "foundation/platform/AtomicFile.h"
#include "foundation/platform/GuardedDelete.h"
#include "foundation/platform/ProcessList.h"
#include "foundation/platform/ProgramLocation.h"
#include "foundation/platform/ShellFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>

namespace {

const QString kEmptyExtension = QStringLiteral("EMPTY");
constexpr quint32 kMachineRead = KEY_READ | KEY_WOW64_32KEY;

// Folder part of a path: up to the last separator, without it; the root keeps it.
QString FolderPart(const QString& path)
{
    const int cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut < 0)
        return QString();
    if (cut == 0)
        return QStringLiteral("/");
    return path.left(cut);
}

QString WithSeparator(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// A folder directly at the file-system root is never composed or created.
bool IsBelowRoot(const QString& folder)
{
    return !folder.isEmpty() && QDir::cleanPath(folder) != QStringLiteral("/");
}

// Sorted names so that results do not depend on the file system's order.
void SortNames(QStringList& names)
{
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
}

void AppendUnique(QStringList& list, const QString& entry)
{
    if (!list.contains(entry, Qt::CaseInsensitive))
        list.append(entry);
}

// Sorted (ignoring case), duplicates dropped: the string list's sorted mode.
void MakeSortedUnique(QStringList& list)
{
    QStringList unique;
    for (const QString& entry : std::as_const(list))
        AppendUnique(unique, entry);
    std::stable_sort(unique.begin(), unique.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    list = unique;
}

// The file names of one folder that match the (normalized) mask, sorted. Regular files and links to
// them; hidden files included; no folders or special files.
QStringList MatchingFileNames(const QString& folder, const QString& normalized)
{
    if (folder.isEmpty())
        return {};
    QDir dir(folder);
    if (!dir.exists())
        return {};
    QStringList names;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (entry.isFile() && TNewTools::MatchesMask(entry.fileName(), normalized))
            names.append(entry.fileName());
    }
    SortNames(names);
    return names;
}

bool WildcardMatch(const QString& text, const QString& pattern)
{
    // Iterative '*' / '?' matching with backtracking to the last star.
    int t = 0, p = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern.at(p) == QLatin1Char('?') || pattern.at(p) == text.at(t))) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern.at(p) == QLatin1Char('*')) {
            starP = p++;
            starT = t;
        } else if (starP >= 0) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern.at(p) == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

// The folder search of both result containers: appends folder/name for every match;
// 1 when something matched, else 0.
template <class Container>
int AppendMatches(const QString& folder, const QString& mask, Container& files)
{
    const QStringList names = MatchingFileNames(folder, TNewTools::NormalizeMask(mask));
    const QString prefix = WithSeparator(folder);
    for (const QString& name : names)
        files.push_back(prefix + name);
    return names.isEmpty() ? 0 : 1;
}

// Every sub-folder, depth first: each folder is followed by everything below it.
void AppendSubFolders(const QString& folder, QStringList& folders)
{
    if (folder.isEmpty())
        return;
    QDir dir(folder);
    if (!dir.exists())
        return;
    // Linked folders are not entered: they may lead out of the tree or into a loop.
    QStringList names = dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
    SortNames(names);
    const QString prefix = WithSeparator(folder);
    for (const QString& name : std::as_const(names)) {
        const QString sub = prefix + name;
        folders.append(sub);
        AppendSubFolders(sub, folders);
    }
}

// With recursion every sub-folder (depth first) is searched, then the folder itself; 1.
template <class Container>
int AppendMatchesInTree(const QString& folder, const QString& mask, bool recursive, Container& files)
{
    if (!recursive)
        return AppendMatches(folder, mask, files);
    QStringList folders;
    AppendSubFolders(folder, folders);
    folders.append(folder);
    for (const QString& each : std::as_const(folders))
        AppendMatches(each, mask, files);
    return 1;
}

} // namespace

TNewTools::TNewTools() = default;

TNewTools::~TNewTools() = default;

// ---------------------------------------------------------------------------------
// Folders and locations

QString TNewTools::GetSpecialFolder(int csidl)
{
    return SpecialFolderPath(csidl);
}

QString TNewTools::GetClientDataDir(bool create)
{
    const QString base = GetSpecialFolder(CSIDL_COMMON_APPDATA);
    if (!IsBelowRoot(base))
        return QString();
    const QString path = WithSeparator(base) + QLatin1String(ClientDataFolderName);
    if (QFileInfo(path).isDir())
        return path;
    if (!create)
        return QString();
    return EnsurePrivateDir(path) ? path : QString();
}

QString TNewTools::GetUserDataDir()
{
    const QString base = GetSpecialFolder(CSIDL_APPDATA);
    if (!IsBelowRoot(base))
        return QString();
    const QString path = WithSeparator(base) + QStringLiteral("morlat");
    QDir().mkpath(path);
    return path;
}

QString TNewTools::GetLightInstallDir()
{
    const QString exePath = CurrentExecutablePath();
    if (ExecutableFileName(exePath).compare(LIGHT_EXE_NAME, Qt::CaseInsensitive) != 0) {
        const QString image = GetProcessPath(LIGHT_EXE_NAME);
        if (!image.isEmpty() && QFileInfo(image).isFile())
            return FolderPart(image);
        return QString();
    }
    TMorlatRegistryClass registry(HKEY_LOCAL_MACHINE, kMachineRead);
    if (registry.IsLightCloud()) {
        const QString stored = registry.ReadStringDef(QStringLiteral("InstallDir"), QString());
        if (!stored.isEmpty())
            return stored;
    }
    return FolderPart(exePath);
}

QString TNewTools::GetInstallDir()
{
    const QString light = GetLightInstallDir();
    if (!light.isEmpty())
        return light;
    TMorlatRegistryClass registry(HKEY_LOCAL_MACHINE, kMachineRead);
    if (!registry.OpenMainKeyReadOnly())
        return QString();
    QString value = registry.ReadStringDef(QStringLiteral("InstallDir"), QString());
    // IsLightCloud leaves the companion key open for the next read.
    if (value.isEmpty() && registry.IsLightCloud())
        value = registry.ReadStringDef(QStringLiteral("InstallDir"), QString());
    return value;
}

QString TNewTools::GetDataDir()
{
    const QString light = GetLightInstallDir();
    if (!light.isEmpty()) {
        const QString candidate = WithSeparator(light) + LIGHT_DATA_FOLDER_NAME;
        if (QFileInfo(candidate).isDir())
            return candidate;
        TMorlatRegistryClass registry(HKEY_LOCAL_MACHINE, kMachineRead);
        if (!registry.OpenLightKeyReadOnly())
            return QString();
        return registry.ReadStringDef(QStringLiteral("DBDir"), QString());
    }

    {
        TMorlatRegistryClass user(HKEY_CURRENT_USER, KEY_READ);
        if (user.OpenMainKeyReadOnly()) {
            const QString value = user.ReadStringDef(QStringLiteral("DBDir"), QString());
            if (!value.isEmpty())
                return value;
        }
    }
    QString value;
    TMorlatRegistryClass machine(HKEY_LOCAL_MACHINE, kMachineRead);
    if (machine.OpenMainKeyReadOnly()) {
        value = machine.ReadStringDef(QStringLiteral("DBDir"), QString());
        if (value.isEmpty() && machine.IsLightCloud())
            value = machine.ReadStringDef(QStringLiteral("DBDir"), QString());
    }
    return value;
}

QString TNewTools::GetThreadLogFileName(const QString& name)
{
    const QString exePath = CurrentExecutablePath();
    QString folder;
    if (exePath.toLower().contains(QStringLiteral("service"))) {
        const QString parent = FolderPart(FolderPart(exePath));
        if (!IsBelowRoot(parent))
            return QString();
        folder = WithSeparator(parent) + QStringLiteral("Logs/Threads");
    } else {
        const QString userDir = GetUserDataDir();
        if (userDir.isEmpty())
            return QString();
        folder = WithSeparator(userDir) + QStringLiteral("Logs/Threads");
    }
    if (!EnsurePrivateDir(folder))
        return QString();
    return folder + QLatin1Char('/') + name + FormatDateTime(QStringLiteral("yyyyMMdd"), Now()) + QStringLiteral(".log");
}

void TNewTools::GetThreadLogFileName(const QString& name, QString& path)
{
    path = GetThreadLogFileName(name);
}

// ---------------------------------------------------------------------------------
// Extension lists

void TNewTools::GetPictureExtensions(QStringList* list)
{
    if (!list)
        return;
    for (const char* ext : {".jpg", ".jpeg", ".jp2", ".bmp", ".png", ".tif", ".tiff", ".tga", ".psp", ".cr2",
                            ".cr3", ".crw", ".dcr", ".kdc", ".nef", ".raf", ".srf", ".sr2", ".arw"})
        list->append(QString::fromLatin1(ext));
    GetVolumeExtensions(list);
    GetMakerImageExtensions(list);
}

void TNewTools::GetVolumeExtensions(QStringList* list)
{
    if (!list)
        return;
    list->append(QStringLiteral(".xtf"));
    list->append(QStringLiteral(".vtf"));
}

void TNewTools::GetMakerImageExtensions(QStringList* list)
{
    if (!list)
        return;
    for (const char* ext : {".rvg", ".sc", ".pano", ".ceph", ".stv", ".crio", ".cpano", ".crpano", ".crceph"})
        list->append(QString::fromLatin1(ext));
    if (!list->contains(QStringLiteral(".dcm"), Qt::CaseInsensitive))
        list->append(QStringLiteral(".dcm"));
}

void TNewTools::GetArchiveExtensions(QStringList* list)
{
    if (!list)
        return;
    list->append(QStringLiteral(".7z"));
    list->append(QStringLiteral(".zip"));
}

void TNewTools::GetDicomExtensions(QStringList* list)
{
    if (!list)
        return;
    list->append(QStringLiteral(".dcm"));
    list->append(QStringLiteral(".dic"));
    list->append(kEmptyExtension);
    GetMakerImageExtensions(list);
}

void TNewTools::GetAllImageExtensions(QStringList* list)
{
    if (!list)
        return;
    GetPictureExtensions(list);
    GetDicomExtensions(list);
    MakeSortedUnique(*list);
}

void TNewTools::GetDocumentExtensions(QStringList* list)
{
    if (!list)
        return;
    GetAllImageExtensions(list);
    GetArchiveExtensions(list);
    for (const char* ext : {".pdf", ".p7z", ".doc", ".txt", ".docx", ".rtf", ".dot", ".dotx", ".avi", ".mp4",
                            ".mov", ".mpg", ".mkv", ".stl", ".ply", ".obj"})
        list->append(QString::fromLatin1(ext));
    MakeSortedUnique(*list);
}

bool TNewTools::IsDicomFileName(const QString& extension)
{
    if (extension.isEmpty())
        return true;
    static const QStringList known = {QStringLiteral(".dic"),   QStringLiteral(".dcm"),   QStringLiteral(".rvg"),
                                      QStringLiteral(".sc"),    QStringLiteral(".pano"),  QStringLiteral(".ceph"),
                                      QStringLiteral(".stv"),   QStringLiteral(".crio"),  QStringLiteral(".cpano"),
                                      QStringLiteral(".crpano"), QStringLiteral(".crceph")};
    return known.contains(extension.toLower());
}

bool TNewTools::IsImageFileExtension(const QString& extension)
{
    if (extension.isEmpty())
        return false;
    const QString dotted = extension.startsWith(QLatin1Char('.')) ? extension : QLatin1Char('.') + extension;
    QStringList pictures;
    GetPictureExtensions(&pictures);
    return pictures.contains(dotted, Qt::CaseInsensitive);
}

// ---------------------------------------------------------------------------------
// Searches

QString TNewTools::NormalizeMask(const QString& mask)
{
    // A mask that is already a pattern ("*.dcm", "IMG*") is taken as it is; prefixing it
    // would ask for names with two dots.
    if (mask.contains(QLatin1Char('*')) || mask.contains(QLatin1Char('?')))
        return mask;
    if (mask == kEmptyExtension)
        return QStringLiteral("*.");
    if (mask.startsWith(QLatin1Char('.')))
        return QLatin1Char('*') + mask;
    return QStringLiteral("*.") + mask;
}

bool TNewTools::MatchesMask(const QString& fileName, const QString& normalizedMask)
{
    if (normalizedMask == QLatin1String("*.*") || normalizedMask == QLatin1String("*"))
        return true;
    QString pattern = normalizedMask.toCaseFolded();
    const QString name = fileName.toCaseFolded();
    // A trailing dot asks for a name without any extension.
    if (pattern.endsWith(QLatin1Char('.'))) {
        if (name.contains(QLatin1Char('.')))
            return false;
        pattern.chop(1);
    }
    return WildcardMatch(name, pattern);
}

int TNewTools::FindFilesInFolder(const QString& folder, const QString& mask, std::vector<QString>& files)
{
    return AppendMatches(folder, mask, files);
}

int TNewTools::FindFilesByExtension(const QString& folder, const QString& mask, QStringList& files)
{
    return AppendMatches(folder, mask, files);
}

int TNewTools::ListSubFolders(const QString& folder, QStringList& folders)
{
    AppendSubFolders(folder, folders);
    return 1;
}

int TNewTools::FindFiles(const QString& folder, const QString& mask, bool recursive, std::vector<QString>& files)
{
    return AppendMatchesInTree(folder, mask, recursive, files);
}

int TNewTools::FindFilesByExtensionTree(const QString& folder, const QString& mask, bool recursive, QStringList& files)
{
    return AppendMatchesInTree(folder, mask, recursive, files);
}

void TNewTools::FindDocumentFiles(const QString& folder, QStringList& files, bool recursive)
{
    QStringList extensions;
    GetDocumentExtensions(&extensions);
    for (const QString& extension : std::as_const(extensions))
        FindFilesByExtensionTree(folder, extension, recursive, files);
}

void TNewTools::FindDicomFiles(const QString& folder, std::vector<QString>& files, bool recursive)
{
    QStringList extensions;
    GetDicomExtensions(&extensions);
    for (const QString& extension : std::as_const(extensions))
        FindFiles(folder, extension, recursive, files);
}

int TNewTools::DeleteFolder(const QString& path)
{
    return DeleteFolderGuardedCode(path, GetClientDataDir(false));
}

qint64 TNewTools::GetFileSize64(const QString& path)
{
    if (path.isEmpty())
        return 0;
    const QString name = ExecutableFileName(path);
    if (name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'))) {
        const QString folder = FolderPart(path);
        const QStringList names = MatchingFileNames(folder.isEmpty() ? QStringLiteral(".") : folder, name);
        if (names.isEmpty())
            return 0;
        return QFileInfo(folder.isEmpty() ? names.first() : WithSeparator(folder) + names.first()).size();
    }
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

// ---------------------------------------------------------------------------------
// Processes

quintptr TNewTools::FindProcessWindow(qint64 processId)
{
    Q_UNUSED(processId);
    return 0;
}

bool TNewTools::ExecuteProgram(QObject* ownerWindow, const QString& programFile, quintptr& outWindow, bool show,
                               int timeoutMs, bool wait, const QStringList& parameters, qint64* processId)
{
    Q_UNUSED(ownerWindow);
    Q_UNUSED(show);
    if (programFile.isEmpty() || !QFileInfo(programFile).isFile())
        return false;

    QProcess process;
    process.setProgram(programFile);
    process.setArguments(parameters);
    process.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    // Returns once the program image has been loaded (or failed to load): from then on
    // it is ready, there is no other input-idle state to wait for.
    if (!process.startDetached(&pid))
        return false;
    if (processId)
        *processId = pid;

    if (wait && timeoutMs > 0 && OnWait) {
        bool cancel = false;
        OnWait(cancel);
    }
    outWindow = FindProcessWindow(pid);
    return true;
}

void TNewTools::PumpMessages()
{
    if (NoMessagePumping)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QCoreApplication::processEvents();
}

bool TNewTools::IsProcessRunning(const QString& exeNameOrPath)
{
    return !GetProcessPath(exeNameOrPath).isEmpty();
}

QString TNewTools::GetProcessPath(const QString& exeNameOrPath)
{
    const QString wanted = ExecutableFileName(exeNameOrPath);
    if (wanted.isEmpty())
        return QString();
    for (const ProcessInfo& process : ListUserProcesses()) {
        if (ExecutableFileName(process.imagePath).compare(wanted, Qt::CaseInsensitive) == 0)
            return process.imagePath;
    }
    return QString();
}

bool TNewTools::TerminateProcessByName(const QString& exeNameOrPath)
{
    const QString wanted = ExecutableFileName(exeNameOrPath);
    // No process runs under an empty name: nothing to end.
    if (wanted.isEmpty())
        return true;
    for (const ProcessInfo& process : ListUserProcesses()) {
        if (ExecutableFileName(process.imagePath).compare(wanted, Qt::CaseInsensitive) != 0)
            continue;
        // Only one process is ended; when one cannot be ended, the next match is tried.
        if (KillUserProcess(process.pid, process.imagePath))
            return true;
    }
    // Nothing was ended: that is only a success when none runs (any more).
    return !IsProcessRunning(wanted);
}

bool TNewTools::IsWow64()
{
    return false;
}

bool TNewTools::IsLightEnvironment()
{
    const QString exePath = CurrentExecutablePath();
    if (ExecutableFileName(exePath).compare(LIGHT_EXE_NAME, Qt::CaseInsensitive) == 0)
        return true;
    if (IsProcessRunning(LIGHT_EXE_NAME))
        return true;
    const QString folder = FolderPart(exePath);
    return !folder.isEmpty() && QFileInfo::exists(WithSeparator(folder) + LIGHT_MARKER_FILE_NAME);
}
