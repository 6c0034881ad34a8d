/*
 * Packs a folder into an encrypted 7z archive, lists an archive and unpacks one, driving the 7-Zip
 * library through its COM-style interfaces. Packing walks the folder into a sorted item list,
 * writes to a temporary file and renames it onto the target once everything has succeeded. Listing
 * and extracting share one path: open with the password, then read the entries' properties and
 * mark those that must not be unpacked with a refusal reason. Listing reports such entries, while
 * extracting stops at the first one, before the target folder is touched. Failures come back as
 * German messages in a SevenZipResult, with the most specific known cause chosen first.
 */
#include "server/archive/SevenZipArchive.h"

#include "server/archive/SevenZipComPtr.h"
#include "server/archive/SevenZipEntryPath.h"
#include "server/archive/SevenZipExtractCallback.h"
#include "server/archive/SevenZipFileInStream.h"
#include "server/archive/SevenZipFileOutStream.h"
#include "server/archive/SevenZipInterfaces.h"
#include "server/archive/SevenZipLibrary.h"
#include "server/archive/SevenZipOpenCallback.h"
#include "server/archive/SevenZipProgressGate.h"
#include "server/archive/SevenZipUpdateCallback.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace SevenZipCom;

namespace {

// Milliseconds between the FILETIME epoch and the Unix epoch; ToFileTime divides it by 1000
// because it calculates in seconds.
constexpr qint64 kFileTimeEpochMsecs = 11644473600000LL; // 1601-01-01 .. 1970-01-01

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString CodeText(HRESULT result)
{
    // The cast to unsigned keeps failure codes, which are negative as HRESULT, at eight hex
    // digits: E_OUTOFMEMORY prints as 0x8007000e.
    return QStringLiteral("0x%1").arg(static_cast<quint32>(result), 8, 16, QLatin1Char('0'));
}

quint64 ToFileTime(const struct timespec& time)
{
    // Shifts to seconds since 1601. Anything earlier cannot be expressed as an unsigned FILETIME
    // and becomes 0, which FromFileTime treats as "no time".
    const qint64 seconds = static_cast<qint64>(time.tv_sec) + kFileTimeEpochMsecs / 1000;
    if (seconds < 0)
        return 0;
    // FILETIME counts steps of 100 ns, so a second is 10,000,000 steps and 1500 ns add 15. The
    // Unix epoch itself gives 116444736000000000.
    return static_cast<quint64>(seconds) * 10000000ULL + static_cast<quint64>(time.tv_nsec) / 100;
}

QDateTime FromFileTime(quint64 fileTime)
{
    // Zero stands for a missing time and yields an invalid QDateTime instead of a date in 1601.
    if (!fileTime)
        return {};
    // Dividing by 10000 turns 100 ns steps into milliseconds and drops the finer part.
    // 116444736000000000 becomes 11644473600000, and subtracting the epoch offset leaves 0, the
    // start of 1970.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(fileTime / 10000) - kFileTimeEpochMsecs, Qt::UTC);
}

// Reads one item property and frees what the library allocated for it.
class ItemProperty {
public:
    // Keeps only a reference to the library, which must outlive this object because the destructor
    // frees through it. The archive is used here and not kept.
    ItemProperty(const SevenZipLibrary& library, IInArchive* archive, std::uint32_t index, PROPID id)
        : m_library(library)
    {
        // A failed query may leave a half-filled value, so it is cleared at once and the accessors
        // do not read it.
        if (archive->GetProperty(index, id, &m_value) != S_OK)
            m_library.ClearVariant(m_value);
    }
    // In ReadEntries these objects are temporaries, so the value is freed at the end of the
    // statement, after the accessor has copied its result out.
    ~ItemProperty() { m_library.ClearVariant(m_value); }
    // A copy would share the string pointer and free it a second time.
    ItemProperty(const ItemProperty&) = delete;
    ItemProperty& operator=(const ItemProperty&) = delete;

    bool Empty() const { return m_value.vt == VT_EMPTY; }
    QString Text() const
    {
        // A value of another type, or a null string, reads as an empty QString rather than as an
        // error. The text is copied, so it outlives the property.
        return m_value.vt == VT_BSTR && m_value.bstrVal ? QString::fromWCharArray(m_value.bstrVal) : QString();
    }
    bool Bool() const { return m_value.vt == VT_BOOL && m_value.boolVal != VARIANT_FALSE; }
    // Accepts unsigned integer types only. An absent or differently typed value gives nullopt,
    // which lets the caller tell "not stored" from a stored 0.
    std::optional<quint64> Number() const
    {
        switch (m_value.vt) {
        case VT_UI1: return m_value.bVal;
        case VT_UI2: return m_value.uiVal;
        case VT_UI4: case VT_UINT: return m_value.ulVal;
        case VT_UI8: return m_value.uhVal;
        default: return std::nullopt;
        }
    }
    quint64 FileTime() const
    {
        if (m_value.vt != VT_FILETIME)
            return 0;
        // Joins the two 32-bit halves. The high half is widened first, since shifting a 32-bit
        // value by 32 is undefined; high 1 and low 0 give 4294967296.
        return (static_cast<quint64>(m_value.filetime.dwHighDateTime) << 32) | m_value.filetime.dwLowDateTime;
    }

private:
    const SevenZipLibrary& m_library;
    PROPVARIANT m_value {};
};

// Why an entry of this unix file type cannot be extracted; empty when it can.
QString FileTypeRefusal(quint32 mode, bool isDirectory)
{
    // Masks away the permission bits: octal 100644 leaves 100000, a regular file, and 120777
    // leaves 120000, a symbolic link.
    const quint32 type = mode & S_IFMT;
    // No type bits means the archive recorded nothing about the type, so there is no ground for
    // refusal.
    if (type == 0)
        return {};
    if (type == S_IFLNK)
        return QStringLiteral("symbolische Verknüpfung");
    if (type == S_IFCHR || type == S_IFBLK)
        return QStringLiteral("Gerätedatei");
    if (type == S_IFIFO)
        return QStringLiteral("benannte Pipe");
    if (type == S_IFSOCK)
        return QStringLiteral("Socket");
    // The Unix type and the archive's own directory flag must agree. An entry that is a folder by
    // one and a file by the other is refused instead of trusting either.
    if (type == S_IFDIR)
        return isDirectory ? QString() : QStringLiteral("widersprüchlicher Eintragstyp");
    if (type == S_IFREG)
        return isDirectory ? QStringLiteral("widersprüchlicher Eintragstyp") : QString();
    return QStringLiteral("Sondereintrag");
}

// One archive entry as the code here needs it: the public description, the path split into checked
// components, and the raw FILETIME, which keeps the precision that entry.modified loses.
struct ReadEntry {
    SevenZipEntry entry;
    QStringList parts;
    quint64 fileTime = 0;
};

// Returns one element per archive item, in index order and including refused ones, so a position
// in the vector equals the library's item index. An empty vector can also mean an empty archive;
// callers must look at errorText to detect failure.
std::vector<ReadEntry> ReadEntries(const SevenZipLibrary& library, IInArchive* archive, QString* errorText)
{
    std::vector<ReadEntry> result;
    std::uint32_t count = 0;
    const HRESULT counted = archive->GetNumberOfItems(&count);
    if (counted != S_OK) {
        *errorText = QStringLiteral("Der Inhalt des Archivs kann nicht gelesen werden (%1).").arg(CodeText(counted));
        return result;
    }
    result.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        ReadEntry read;
        SevenZipEntry& entry = read.entry;
        entry.path = ItemProperty(library, archive, i, kpidPath).Text();
        entry.isDirectory = ItemProperty(library, archive, i, kpidIsDir).Bool();
        // A missing size is reported as 0, so 0 does not prove that the entry is empty.
        entry.size = ItemProperty(library, archive, i, kpidSize).Number().value_or(0);
        read.fileTime = ItemProperty(library, archive, i, kpidMTime).FileTime();
        entry.modified = FromFileTime(read.fileTime);
        entry.attributes = static_cast<quint32>(ItemProperty(library, archive, i, kpidAttrib).Number().value_or(0));
        // Kept optional because a missing mode must skip the second type check further down.
        const std::optional<quint64> posix = ItemProperty(library, archive, i, kpidPosixAttrib).Number();

        QString reason;
        read.parts = SevenZipEntryPath::Split(entry.path, &reason);
        // The first matching reason wins, and an empty component list means the name was rejected.
        // In the last branch the upper 16 bits of the attributes hold a Unix mode: 0x81A4 there is
        // octal 100644, a regular file, which leaves the refusal empty.
        if (read.parts.isEmpty())
            entry.refusal = QStringLiteral("unzulässiger Name: %1").arg(reason);
        else if (ItemProperty(library, archive, i, kpidIsAnti).Bool())
            entry.refusal = QStringLiteral("Löschmarke");
        else if (ItemProperty(library, archive, i, kpidIsAltStream).Bool())
            entry.refusal = QStringLiteral("alternativer Datenstrom");
        else if (!ItemProperty(library, archive, i, kpidSymLink).Text().isEmpty()
                 || !ItemProperty(library, archive, i, kpidHardLink).Text().isEmpty()
                 || (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            entry.refusal = QStringLiteral("Verknüpfung");
        else if (entry.attributes & FILE_ATTRIBUTE_DEVICE)
            entry.refusal = QStringLiteral("Gerätedatei");
        else if (entry.attributes & FILE_ATTRIBUTE_UNIX_EXTENSION)
            entry.refusal = FileTypeRefusal(entry.attributes >> 16, entry.isDirectory);
        // The mode can also be stored as a property of its own. It is checked even if the
        // attributes raised no objection, so either source can refuse the entry.
        if (entry.refusal.isEmpty() && posix)
            entry.refusal = FileTypeRefusal(static_cast<quint32>(*posix), entry.isDirectory);
        result.push_back(std::move(read));
    }
    return result;
}

// Opens the archive with the password; on failure *result says why.
SevenZipComPtr<IInArchive> OpenArchive(const SevenZipLibrary& library, const QString& archivePath, const QString& password,
                                       SevenZipResult* result)
{
    SevenZipComPtr<IInArchive> archive;
    // O_NOCTTY matters because the file type is checked only after opening: a terminal device
    // given as path must not become the controlling terminal.
    const int fd = ::open(QFile::encodeName(archivePath).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *result = SevenZipResult::Failure(QStringLiteral("Das Archiv \"%1\" kann nicht geöffnet werden (%2).")
                                              .arg(QDir::toNativeSeparators(archivePath), ErrnoText(errno)));
        return archive;
    }
    struct stat info {};
    // Checks the descriptor, not the path, so the answer concerns the very file that will be read.
    // Folders and devices are turned away here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *result = SevenZipResult::Failure(QStringLiteral("\"%1\" ist keine Archivdatei.").arg(QDir::toNativeSeparators(archivePath)));
        return archive;
    }
    // The descriptor is handed to the stream here; this function no longer closes it on any later
    // path.
    SevenZipComPtr<SevenZipFileInStream> stream(new SevenZipFileInStream(fd));
    const HRESULT created = library.CreateObject(library.SevenZipFormatClassId(), IID_IInArchive, archive.OutVoid());
    // Success without an object counts as failure too. The reset matters because callers recognise
    // failure by a null pointer.
    if (created != S_OK || !archive) {
        archive.Reset();
        *result = SevenZipResult::Failure(QStringLiteral("Das 7z-Archivobjekt kann nicht erzeugt werden (%1).").arg(CodeText(created)));
        return archive;
    }
    SevenZipComPtr<SevenZipOpenCallback> callback(new SevenZipOpenCallback(library, password));
    // A device archive starts at its first byte; nothing is searched for.
    const std::uint64_t maxCheckStart = 0;
    // On success the local stream and callback pointers are released at return, so later reads
    // rely on the references the archive itself holds. The caller has to call Close when done.
    const HRESULT opened = archive->Open(stream.Get(), &maxCheckStart, callback.Get());
    if (opened == S_OK) {
        *result = SevenZipResult::Success();
        return archive;
    }
    archive->Close();
    archive.Reset();
    // Stream and callback are still held locally, so they can be asked after the archive is gone.
    // The password question comes first because a wrong password and damaged data cannot be told
    // apart here; a read error then takes precedence over the bare result code.
    if (callback->PasswordAsked() && password.isEmpty())
        *result = SevenZipResult::Failure(QStringLiteral("Das Archiv ist verschlüsselt; ohne Passwort kann es nicht gelesen werden."));
    else if (callback->PasswordAsked())
        *result = SevenZipResult::Failure(QStringLiteral("Falsches Passwort oder beschädigtes Archiv."));
    else if (stream->LastError() != 0)
        *result = SevenZipResult::Failure(QStringLiteral("Das Archiv kann nicht gelesen werden (%1).").arg(ErrnoText(stream->LastError())));
    else if (opened == S_FALSE)
        *result = SevenZipResult::Failure(QStringLiteral("Die Datei ist kein 7z-Archiv oder beschädigt."));
    else
        *result = SevenZipResult::Failure(QStringLiteral("Das Archiv kann nicht gelesen werden (%1).").arg(CodeText(opened)));
    return archive;
}

// Lists every file and folder below `root`, sorted by name.
bool CollectItems(const QString& root, std::vector<SevenZipUpdateItem>* items, QString* errorText)
{
    namespace fs = std::filesystem;
    // Works on the encoded file name bytes; names are turned back into QString only for the
    // archive and for messages.
    const fs::path rootPath(QFile::encodeName(root).toStdString());
    std::error_code error;
    // With no options set, linked folders are not entered and an unreadable folder is an error
    // instead of being skipped silently.
    fs::recursive_directory_iterator it(rootPath, fs::directory_options::none, error);
    const fs::recursive_directory_iterator end;
    // The error_code overloads do not report through exceptions: a failed step ends the loop, and
    // the check after it separates that from a normal end.
    for (; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        // Names are stored relative to the root with forward slashes: for root /a/b, the file
        // /a/b/c/d.txt becomes c/d.txt.
        const std::string relative = path.lexically_relative(rootPath).generic_string();
        const QString name = QFile::decodeName(QByteArray::fromStdString(relative));
        struct stat info {};
        // lstat describes a link itself and not its target; with stat, links would pass as
        // ordinary files or folders below.
        if (::lstat(path.c_str(), &info) != 0) {
            *errorText = QStringLiteral("\"%1\" kann nicht gelesen werden (%2).").arg(name, ErrnoText(errno));
            return false;
        }
        SevenZipUpdateItem item;
        item.archiveName = name;
        item.modified = ToFileTime(info.st_mtim);
        if (S_ISDIR(info.st_mode)) {
            item.isDirectory = true;
            item.attributes = FILE_ATTRIBUTE_DIRECTORY;
        } else if (S_ISREG(info.st_mode)) {
            item.sourcePath = QByteArray::fromStdString(path.native());
            item.size = static_cast<quint64>(info.st_size);
            item.attributes = FILE_ATTRIBUTE_ARCHIVE;
        } else {
            // A link could pull in files from outside the folder; a device or
            // pipe has no content to pack. Better to stop than to pack less.
            *errorText = QStringLiteral("\"%1\" ist keine gewöhnliche Datei (Verknüpfung oder Sonderdatei).").arg(name);
            return false;
        }
        items->push_back(std::move(item));
    }
    if (error) {
        *errorText = QStringLiteral("Der Ordner kann nicht gelesen werden (%1).").arg(QString::fromStdString(error.message()));
        return false;
    }
    // Makes the order independent of how the file system lists folders. A folder also comes before
    // its contents, since "a" is a prefix of "a/b" and therefore sorts first.
    std::sort(items->begin(), items->end(),
              [](const SevenZipUpdateItem& a, const SevenZipUpdateItem& b) { return a.archiveName < b.archiveName; });
    return true;
}

} // namespace

SevenZipArchive::SevenZipArchive(const QString& libraryPath)
    : m_libraryPath(libraryPath.isEmpty() ? SevenZipLibrary::DefaultPath() : libraryPath)
{
}

// Returns null and fills errorText if loading fails. Callers here use the pointer without ever
// deleting it.
const SevenZipLibrary* SevenZipArchive::Library(QString* errorText) const
{
    return SevenZipLibrary::Load(m_libraryPath, errorText);
}

SevenZipResult SevenZipArchive::CreateArchive(const QString& folder, const QString& archivePath, const QString& password,
                                              const SevenZipProgressCallback& progress) const
{
    if (!QFileInfo(folder).isDir())
        return SevenZipResult::Failure(QStringLiteral("Der Ordner \"%1\" fehlt.").arg(QDir::toNativeSeparators(folder)));
    std::vector<SevenZipUpdateItem> items;
    QString error;
    // A partly filled list is dropped on failure, so an incomplete folder never reaches
    // WriteArchive.
    if (!CollectItems(folder, &items, &error))
        return SevenZipResult::Failure(error);
    return WriteArchive(std::move(items), archivePath, password, progress);
}

SevenZipResult SevenZipArchive::WriteArchive(std::vector<SevenZipUpdateItem> items, const QString& archivePath,
                                             const QString& password, const SevenZipProgressCallback& progress) const
{
    // Never an unencrypted archive of patient data.
    if (password.isEmpty())
        return SevenZipResult::Failure(QStringLiteral("Kein Passwort für das Archiv angegeben."));
    QString error;
    const SevenZipLibrary* library = Library(&error);
    if (!library)
        return SevenZipResult::Failure(error);

    SevenZipComPtr<IOutArchive> archive;
    const HRESULT created = library->CreateObject(library->SevenZipFormatClassId(), IID_IOutArchive, archive.OutVoid());
    if (created != S_OK || !archive)
        return SevenZipResult::Failure(QStringLiteral("Das 7z-Archivobjekt kann nicht erzeugt werden (%1).").arg(CodeText(created)));

    {
        // Settings must be in place before UpdateItems runs. The enclosing block releases this
        // extra interface pointer before the writing starts.
        SevenZipComPtr<ISetProperties> setProperties;
        const HRESULT queried = archive->QueryInterface(IID_ISetProperties, setProperties.OutVoid());
        if (queried != S_OK || !setProperties)
            return SevenZipResult::Failure(QStringLiteral("Die Archiveinstellungen sind nicht setzbar (%1).").arg(CodeText(queried)));
        // Names and values are paired by position: compression level 5, LZMA as the method, and
        // header encryption, which hides the file names as well as the contents.
        const wchar_t* names[] = { L"x", L"0", L"he" };
        PROPVARIANT values[3] {};
        values[0].vt = VT_UI4;
        values[0].ulVal = 5;
        values[1].vt = VT_BSTR;
        values[1].bstrVal = library->AllocString(L"LZMA");
        values[2].vt = VT_BOOL;
        values[2].boolVal = VARIANT_TRUE;
        // A null string means the allocation failed, so the settings call is skipped and reported
        // as lack of memory.
        const HRESULT set = values[1].bstrVal ? setProperties->SetProperties(names, values, 3) : E_OUTOFMEMORY;
        // Only this value owns memory. It is freed before the result is examined, so the early
        // return does not leak it.
        library->ClearVariant(values[1]);
        if (set != S_OK)
            return SevenZipResult::Failure(QStringLiteral("Die Archiveinstellungen wurden abgelehnt (%1).").arg(CodeText(set)));
    }

    // Written under a temporary name beside the target; renamed when complete.
    QByteArray tempPath = QFile::encodeName(QFileInfo(archivePath).absoluteFilePath()) + ".XXXXXX";
    // mkostemp replaces the X characters inside tempPath, so the rename and unlink below use the
    // real name. Being in the target's folder keeps the rename within one file system, where it
    // replaces an existing archive in one step.
    const int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0)
        return SevenZipResult::Failure(QStringLiteral("Die Archivdatei \"%1\" kann nicht angelegt werden (%2).")
                                           .arg(QDir::toNativeSeparators(archivePath), ErrnoText(errno)));
    SevenZipComPtr<SevenZipFileOutStream> stream(new SevenZipFileOutStream(fd));
    // Declared before the callback, which receives it, so that it is destroyed after the local
    // callback pointer.
    SevenZipProgressGate gate(progress);
    // Must be read before the list is moved into the callback, which leaves items without its
    // contents.
    const auto count = static_cast<std::uint32_t>(items.size());
    SevenZipComPtr<SevenZipUpdateCallback> callback(new SevenZipUpdateCallback(*library, std::move(items), password, gate));

    const HRESULT updated = archive->UpdateItems(stream.Get(), count, callback.Get());
    // Lets go of the archive object before the stream is closed and the outcome is collected from
    // callback and stream.
    archive.Reset();
    const QString callbackError = callback->ErrorText();
    const int writeError = stream->LastError();
    // Closing can reveal a write error that the earlier calls did not, so its result counts
    // towards success.
    const bool closed = stream->Close();

    SevenZipResult result;
    // Cancelling is tested first because an aborted run also leaves an error code behind. The
    // rename sits in the last condition and is therefore reached only if nothing failed before.
    // Every branch except success falls through to the unlink, which removes the temporary file
    // and leaves an existing target as it was.
    if (gate.Cancelled())
        result = SevenZipResult::Cancel();
    else if (!callbackError.isEmpty())
        result = SevenZipResult::Failure(callbackError);
    else if (writeError != 0 || !closed)
        result = SevenZipResult::Failure(QStringLiteral("Die Archivdatei kann nicht geschrieben werden (%1).")
                                             .arg(ErrnoText(writeError ? writeError : stream->LastError())));
    else if (updated == E_OUTOFMEMORY)
        result = SevenZipResult::Failure(QStringLiteral("Nicht genug Arbeitsspeicher zum Packen."));
    else if (updated != S_OK)
        result = SevenZipResult::Failure(QStringLiteral("7-Zip konnte das Archiv nicht erzeugen (%1).").arg(CodeText(updated)));
    else if (::rename(tempPath.constData(), QFile::encodeName(archivePath).constData()) != 0)
        result = SevenZipResult::Failure(QStringLiteral("Die Archivdatei \"%1\" kann nicht abgelegt werden (%2).")
                                             .arg(QDir::toNativeSeparators(archivePath), ErrnoText(errno)));
    else
        return SevenZipResult::Success();
    ::unlink(tempPath.constData());
    return result;
}

SevenZipResult SevenZipArchive::ListArchive(const QString& archivePath, const QString& password, QList<SevenZipEntry>* entries) const
{
    // Clearing first means a failed call leaves an empty list and no stale entries. A null pointer
    // is allowed and turns the call into a check that the archive can be opened and read.
    if (entries)
        entries->clear();
    QString error;
    const SevenZipLibrary* library = Library(&error);
    if (!library)
        return SevenZipResult::Failure(error);
    SevenZipResult result;
    SevenZipComPtr<IInArchive> archive = OpenArchive(*library, archivePath, password, &result);
    if (!archive)
        return result;
    const std::vector<ReadEntry> read = ReadEntries(*library, archive.Get(), &error);
    // The entries are copies, so the archive can be closed before the error is examined, which
    // covers both outcomes.
    archive->Close();
    if (!error.isEmpty())
        return SevenZipResult::Failure(error);
    if (entries)
        for (const ReadEntry& entry : read)
            entries->append(entry.entry);
    return SevenZipResult::Success();
}

SevenZipResult SevenZipArchive::ExtractArchive(const QString& archivePath, const QString& targetFolder, const QString& password,
                                               const SevenZipProgressCallback& progress) const
{
    QString error;
    const SevenZipLibrary* library = Library(&error);
    if (!library)
        return SevenZipResult::Failure(error);
    SevenZipResult result;
    SevenZipComPtr<IInArchive> archive = OpenArchive(*library, archivePath, password, &result);
    if (!archive)
        return result;

    const std::vector<ReadEntry> read = ReadEntries(*library, archive.Get(), &error);
    if (!error.isEmpty()) {
        archive->Close();
        return SevenZipResult::Failure(error);
    }
    // Gets exactly one item per archive entry, in the same order, because a refused entry ends the
    // call instead of being skipped. Positions therefore still match the library's item indices.
    std::vector<SevenZipExtractCallback::Item> items;
    items.reserve(read.size());
    for (const ReadEntry& entry : read) {
        // This loop finishes before the target folder is created, so a single refused entry leaves
        // the disk untouched.
        if (!entry.entry.refusal.isEmpty()) {
            archive->Close();
            return SevenZipResult::Failure(QStringLiteral("Das Archiv enthält einen unzulässigen Eintrag \"%1\" (%2); es wurde nichts entpackt.")
                                               .arg(entry.entry.path, entry.entry.refusal));
        }
        SevenZipExtractCallback::Item item;
        item.name = entry.entry.path;
        // Hands over the checked components, encoded for the file system, rather than the raw
        // path; that one serves as the name.
        for (const QString& part : entry.parts)
            item.parts.append(QFile::encodeName(part));
        item.isDirectory = entry.entry.isDirectory;
        item.modified = entry.fileTime;
        items.push_back(std::move(item));
    }

    // Also succeeds if the folder already exists.
    if (!QDir().mkpath(targetFolder)) {
        archive->Close();
        return SevenZipResult::Failure(QStringLiteral("Der Zielordner \"%1\" kann nicht angelegt werden.").arg(QDir::toNativeSeparators(targetFolder)));
    }
    // The callback receives this descriptor instead of a path. It stays owned by this function,
    // which closes it once extraction is over.
    const int targetFd = ::open(QFile::encodeName(targetFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (targetFd < 0) {
        // Saved at once, because closing the archive may overwrite errno before the message is
        // built.
        const int openError = errno;
        archive->Close();
        return SevenZipResult::Failure(QStringLiteral("Der Zielordner \"%1\" kann nicht geöffnet werden (%2).")
                                           .arg(QDir::toNativeSeparators(targetFolder), ErrnoText(openError)));
    }

    const auto count = static_cast<std::uint32_t>(items.size());
    SevenZipProgressGate gate(progress);
    SevenZipComPtr<SevenZipExtractCallback> callback(new SevenZipExtractCallback(*library, targetFd, std::move(items), password, gate));
    // A null index list with a count of -1 selects all items, and the 0 asks for real extraction
    // instead of a test run.
    const HRESULT extracted = archive->Extract(nullptr, static_cast<std::uint32_t>(-1), 0, callback.Get());
    // Runs whatever Extract returned, while targetFd is still open and before the callback's error
    // text and count are read.
    callback->Finish();
    archive->Close();
    archive.Reset();
    ::close(targetFd);

    const QString callbackError = callback->ErrorText();
    // As in WriteArchive, cancelling outranks the errors it causes, and the callback's own message
    // outranks the library's bare code.
    if (gate.Cancelled())
        return SevenZipResult::Cancel();
    if (!callbackError.isEmpty())
        return SevenZipResult::Failure(callbackError);
    if (callback->PasswordMissing())
        return SevenZipResult::Failure(QStringLiteral("Das Archiv ist verschlüsselt; ohne Passwort kann es nicht entpackt werden."));
    if (extracted == E_OUTOFMEMORY)
        return SevenZipResult::Failure(QStringLiteral("Nicht genug Arbeitsspeicher zum Entpacken."));
    if (extracted != S_OK)
        return SevenZipResult::Failure(QStringLiteral("7-Zip konnte das Archiv nicht entpacken (%1).").arg(CodeText(extracted)));
    // S_OK alone is not accepted as proof of completeness: if the callback completed 3 of 5
    // entries, the call fails and names both numbers. Files already written are not removed here.
    if (callback->Completed() != count)
        return SevenZipResult::Failure(QStringLiteral("Das Archiv wurde nicht vollständig entpackt (%1 von %2 Einträgen).")
                                           .arg(callback->Completed())
                                           .arg(count));
    return SevenZipResult::Success();
}
