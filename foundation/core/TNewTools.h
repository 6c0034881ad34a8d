#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Helper object for locations, file lists and processes. It keeps no state between
// calls: every operation reads the environment, the registry and the process list
// afresh, so callers create one object per task. Nothing here throws; failures give
// the empty text, 0, false or the caller's default. Folder results carry no trailing
// separator.
class TNewTools {
public:
    TNewTools();
    virtual ~TNewTools();

    // ---- folders and locations ----

    // CSIDL_APPDATA (26) and CSIDL_COMMON_APPDATA (35); empty when unknown.
    QString GetSpecialFolder(int csidl);
    // "vedavizavudi" in the common application-data folder; with create a missing folder
    // is made (mode 0700, it holds the token and patient data). Empty when it is missing
    // and not (or not successfully) created, or when the base folder is unknown.
    QString GetClientDataDir(bool create);
    // "morlat" in the per-user application-data folder, created when missing (the
    // outcome is not checked); empty when that folder is unknown.
    QString GetUserDataDir();
    QString GetLightInstallDir();
    QString GetInstallDir();
    QString GetDataDir();
    // Today's log file of a named worker thread: <folder>/<name><yyyymmdd>.log; the folder
    // "Logs/Threads" is created when missing. Empty when it cannot be made.
    QString GetThreadLogFileName(const QString& name);
    void GetThreadLogFileName(const QString& name, QString& path);

    // ---- extension lists (lower-case, with their dot; "EMPTY" = no extension) ----
    // Each appends to the given list; a null list is ignored.

    static void GetPictureExtensions(QStringList* list);
    static void GetVolumeExtensions(QStringList* list);
    static void GetMakerImageExtensions(QStringList* list);
    static void GetArchiveExtensions(QStringList* list);
    static void GetDicomExtensions(QStringList* list);
    // These two sort the list (ignoring case) and drop duplicates.
    static void GetAllImageExtensions(QStringList* list);
    static void GetDocumentExtensions(QStringList* list);

    // An extension as a file-extension extraction yields it (".dcm", "" for none).
    static bool IsDicomFileName(const QString& extension);
    // An extension with or without its dot.
    static bool IsImageFileExtension(const QString& extension);

    // ---- searches ----
    // Masks: "*.*" all files; "EMPTY" files without extension; ".dcm" -> "*.dcm";
    // "dcm" -> "*.dcm"; "" -> "*."; a mask with '*' or '?' stays as it is. Matching
    // ignores case; "*." means a name without a dot.
    // Names within a folder are listed in sorted order. Symbolic links to folders are
    // never entered.

    static QString NormalizeMask(const QString& mask);
    static bool MatchesMask(const QString& fileName, const QString& normalizedMask);

    int FindFilesInFolder(const QString& folder, const QString& mask, std::vector<QString>& files);
    int FindFiles(const QString& folder, const QString& mask, bool recursive, std::vector<QString>& files);
    int ListSubFolders(const QString& folder, QStringList& folders);
    int FindFilesByExtension(const QString& folder, const QString& mask, QStringList& files);
    int FindFilesByExtensionTree(const QString& folder, const QString& mask, bool recursive, QStringList& files);
    void FindDocumentFiles(const QString& folder, QStringList& files, bool recursive);
    void FindDicomFiles(const QString& folder, std::vector<QString>& files, bool recursive);

    // Deletes the folder with everything below it, permanently, without following
    // symbolic links. Only folders below the client data folder are deleted; anything
    // else (and empty, relative, root or wildcard paths) is refused. 0 on success.
    int DeleteFolder(const QString& path);

    // 64-bit size of a file (the first match when the name holds wildcards); 0 for a
    // folder or a missing file.
    qint64 GetFileSize64(const QString& path);

    // ---- processes ----

    // Top-level window of a process; other processes' windows cannot be looked up here,
    // so the answer is always "none" (0).
    quintptr FindProcessWindow(qint64 processId);

    // Starts the program with an argument list (never through a shell). The program runs
    // on its own; it is not ended when this object goes. With wait, OnWait is called as
    // described for the wait modes. False when the file is missing or cannot be started.
    bool ExecuteProgram(QObject* ownerWindow, const QString& programFile, quintptr& outWindow, bool show,
                        int timeoutMs, bool wait, const QStringList& parameters, qint64* processId = nullptr);
    void PumpMessages();

    // Only processes of the current user are seen; names compare ignoring case.
    bool IsProcessRunning(const QString& exeNameOrPath);
    QString GetProcessPath(const QString& exeNameOrPath);
    // Ends the first matching process; true when none runs or one was ended.
    bool TerminateProcessByName(const QString& exeNameOrPath);

    bool IsWow64();
    bool IsLightEnvironment();

    QString LastErrorText;
    std::function<void(bool& cancel)> OnWait;
    bool NoMessagePumping = false;
};
