/*
 * Writes one archive entry at a time, driven by calls from the library. GetStream creates the
 * folders and a temporary file and hands out its stream; SetOperationResult then stamps, closes
 * and renames that file, or removes it when the entry failed. The state of the current entry
 * (index, folder descriptor, temporary name, stream) is shared by both and guarded by the mutex;
 * DiscardCurrentLocked resets it between entries. Finish does the same for an entry whose result
 * never arrived.
 */
#include "server/archive/SevenZipExtractCallback.h"

#include "server/archive/SevenZipFileOutStream.h"
#include "server/archive/SevenZipLibrary.h"
#include "server/archive/SevenZipProgressGate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace SevenZipCom;

namespace {

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// FILETIME (100 ns since 1601) to a timespec.
timespec ToTimespec(quint64 fileTime)
{
    constexpr qint64 kEpochDifference = 11644473600LL; // seconds 1601..1970
    // The subtraction is signed because dates before 1970 give negative seconds, while the
    // remainder below stays positive as tv_nsec requires. For 116444736015000000 this gives 1
    // second and 500000000 ns.
    const qint64 seconds = static_cast<qint64>(fileTime / 10000000ULL) - kEpochDifference;
    timespec result {};
    result.tv_sec = static_cast<time_t>(seconds);
    result.tv_nsec = static_cast<long>((fileTime % 10000000ULL) * 100);
    return result;
}

} // namespace

SevenZipExtractCallback::SevenZipExtractCallback(const SevenZipLibrary& library, int targetFd, std::vector<Item> items,
                                                 const QString& password, SevenZipProgressGate& progress)
    : m_library(library)
    , m_targetFd(targetFd)
    , m_items(std::move(items))
    , m_password(password.toStdWString())
    , m_progress(progress)
{
}

SevenZipExtractCallback::~SevenZipExtractCallback()
{
    // Covers the case that nobody called Finish; a second call finds nothing left to discard.
    Finish();
    std::fill(m_password.begin(), m_password.end(), L'\0');
}

void SevenZipExtractCallback::Finish()
{
    std::lock_guard lock(m_mutex);
    DiscardCurrentLocked();
}

QString SevenZipExtractCallback::ErrorText()
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void SevenZipExtractCallback::SetErrorLocked(const QString& text)
{
    // The first error is kept, since later ones are often only its consequences.
    if (m_error.isEmpty())
        m_error = text;
}

void SevenZipExtractCallback::DiscardCurrentLocked()
{
    // A stream still held here means the temporary file was not renamed, so it is removed. Close
    // is called explicitly because the library may still hold its own reference to the stream. The
    // unlink needs m_folderFd and therefore comes before that descriptor is closed.
    if (m_stream) {
        m_stream->Close();
        m_stream.Reset();
        ::unlinkat(m_folderFd, m_tempName.constData(), 0);
    }
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    m_folderFd = -1;
    m_tempName.clear();
    m_index = kNone;
}

HRESULT SevenZipExtractCallback::QueryInterface(const GUID& iid, void** object) noexcept
{
    // Each interface base has its own part of the object, so the cast must match the requested
    // interface.
    if (iid == IID_IUnknown || iid == IID_IProgress || iid == IID_IArchiveExtractCallback) {
        *object = static_cast<IArchiveExtractCallback*>(this);
    } else if (iid == IID_ICryptoGetTextPassword) {
        *object = static_cast<ICryptoGetTextPassword*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddReference();
    return S_OK;
}

HRESULT SevenZipExtractCallback::SetTotal(std::uint64_t total) noexcept
{
    return m_progress.Total(total);
}

HRESULT SevenZipExtractCallback::SetCompleted(const std::uint64_t* completeValue) noexcept
{
    // Without a value there is no position to report, but a cancel still has to reach the library.
    return completeValue ? m_progress.Position(*completeValue) : (m_progress.Cancelled() ? E_ABORT : S_OK);
}

// Opens (creating where missing) the first `count` folders of the item below
// the target; -1 with the error set when one cannot be made or is no plain
// folder (a symbolic link is never followed).
int SevenZipExtractCallback::OpenFolders(const Item& item, int count)
{
    // Works on a duplicate so that the loop can close every level it leaves without closing the
    // caller's descriptor. With count 0 the duplicate itself is returned; the caller owns the
    // result either way.
    int fd = ::fcntl(m_targetFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        SetErrorLocked(QStringLiteral("Der Zielordner kann nicht geöffnet werden (%1).").arg(ErrnoText(errno)));
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const QByteArray& part = item.parts.at(i);
        // An existing name is accepted here; whether it really is a folder is decided by the
        // openat below, which fails on a file or symbolic link.
        if (::mkdirat(fd, part.constData(), 0700) != 0 && errno != EEXIST) {
            SetErrorLocked(QStringLiteral("Der Ordner für \"%1\" kann nicht angelegt werden (%2).").arg(item.name, ErrnoText(errno)));
            ::close(fd);
            return -1;
        }
        const int next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved at once because close may change errno.
        const int error = errno;
        ::close(fd);
        if (next < 0) {
            SetErrorLocked(QStringLiteral("Der Ordner für \"%1\" kann nicht geöffnet werden (%2).").arg(item.name, ErrnoText(error)));
            return -1;
        }
        fd = next;
    }
    return fd;
}

HRESULT SevenZipExtractCallback::GetStream(std::uint32_t index, ISequentialOutStream** outStream, std::int32_t askExtractMode) noexcept
{
    if (!outStream)
        return E_INVALIDARG;
    *outStream = nullptr;
    std::lock_guard lock(m_mutex);
    // Clears what an earlier entry left behind if no result was reported for it.
    DiscardCurrentLocked();
    // For testing or skipping, the stream stays null and m_index stays kNone, so
    // SetOperationResult ignores the entry.
    if (askExtractMode != kAskExtract)
        return S_OK;
    if (index >= m_items.size()) {
        SetErrorLocked(QStringLiteral("Unbekannter Eintrag %1 im Archiv.").arg(index));
        return E_FAIL;
    }
    const Item& item = m_items[index];
    m_index = index;
    try {
        if (item.isDirectory) {
            const int fd = OpenFolders(item, static_cast<int>(item.parts.size()));
            if (fd < 0)
                return E_FAIL;
            ::close(fd);
            return S_OK;
        }
        // Opens all parts but the last: for a, b, c.txt the descriptor is that of b, and c.txt is
        // used only in the final rename.
        m_folderFd = OpenFolders(item, static_cast<int>(item.parts.size()) - 1);
        if (m_folderFd < 0)
            return E_FAIL;
        int fd = -1;
        // O_EXCL makes sure that an existing file is never opened; a taken name leads to the next
        // attempt number, any other error ends the loop. The file lies in its final folder so that
        // the rename stays within one directory.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            m_tempName = QStringLiteral(".7zpart-%1-%2-%3").arg(::getpid()).arg(index).arg(attempt).toLatin1();
            fd = ::openat(m_folderFd, m_tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0) {
            SetErrorLocked(QStringLiteral("Die Datei \"%1\" kann nicht angelegt werden (%2).").arg(item.name, ErrnoText(errno)));
            m_tempName.clear();
            return E_FAIL;
        }
        m_stream = SevenZipComPtr<SevenZipFileOutStream>(new SevenZipFileOutStream(fd));
    } catch (...) {
        SetErrorLocked(QStringLiteral("Nicht genug Arbeitsspeicher."));
        return E_OUTOFMEMORY;
    }
    // This reference is for the library to release. m_stream keeps its own, so the descriptor is
    // still usable in SetOperationResult.
    m_stream->AddRef();
    *outStream = m_stream.Get();
    return S_OK;
}

HRESULT SevenZipExtractCallback::PrepareOperation(std::int32_t) noexcept
{
    return m_progress.Cancelled() ? E_ABORT : S_OK;
}

HRESULT SevenZipExtractCallback::SetOperationResult(std::int32_t opRes) noexcept
{
    std::lock_guard lock(m_mutex);
    if (m_index == kNone)
        return S_OK; // an entry that was only tested or skipped
    const Item& item = m_items[m_index];
    if (opRes != kOpOK) {
        QString text;
        switch (opRes) {
        // With a wrong password, decryption yields garbage that may show up only as a data or
        // checksum error, so these cases share one text.
        case kOpWrongPassword:
        case kOpDataError:
        case kOpCRCError:
            text = QStringLiteral("Falsches Passwort oder beschädigte Daten bei \"%1\".").arg(item.name);
            break;
        case kOpUnsupportedMethod:
            text = QStringLiteral("Nicht unterstützte Kompressionsmethode bei \"%1\".").arg(item.name);
            break;
        case kOpUnexpectedEnd:
            text = QStringLiteral("Das Archiv endet vorzeitig bei \"%1\".").arg(item.name);
            break;
        default:
            text = QStringLiteral("Beschädigte Daten bei \"%1\" (Code %2).").arg(item.name, QString::number(opRes));
            break;
        }
        SetErrorLocked(text);
        DiscardCurrentLocked();
        return E_FAIL;
    }
    if (!item.isDirectory) {
        // GetStream failed before it had a stream; its error is already recorded and the entry is
        // not counted.
        if (!m_stream) {
            DiscardCurrentLocked();
            return S_OK;
        }
        // Set after the last write, which would change the time again, and while the descriptor is
        // still open.
        if (item.modified) {
            const timespec modified = ToTimespec(item.modified);
            const timespec times[2] = { modified, modified };
            ::futimens(m_stream->Descriptor(), times);
        }
        // An earlier write error counts even if closing succeeds, and Close itself can report one
        // that was delayed.
        const int writeError = m_stream->LastError();
        if (writeError != 0 || !m_stream->Close()) {
            SetErrorLocked(QStringLiteral("Die Datei \"%1\" kann nicht geschrieben werden (%2).")
                               .arg(item.name, ErrnoText(writeError ? writeError : m_stream->LastError())));
            DiscardCurrentLocked();
            return E_FAIL;
        }
        // With the stream gone, DiscardCurrentLocked no longer unlinks the temporary name, which
        // the rename is about to use up.
        m_stream.Reset();
        const QByteArray& finalName = item.parts.constLast();
        if (::renameat(m_folderFd, m_tempName.constData(), m_folderFd, finalName.constData()) != 0) {
            // The temporary file must be removed by hand below, after errno has been read for the
            // text.
            SetErrorLocked(QStringLiteral("Die Datei \"%1\" kann nicht abgelegt werden (%2).").arg(item.name, ErrnoText(errno)));
            ::unlinkat(m_folderFd, m_tempName.constData(), 0);
            DiscardCurrentLocked();
            return E_FAIL;
        }
    }
    // Counted before the cancel check: a file already in place stays, even if the extraction stops
    // here.
    ++m_completed;
    DiscardCurrentLocked();
    return m_progress.Cancelled() ? E_ABORT : S_OK;
}

HRESULT SevenZipExtractCallback::CryptoGetTextPassword(BSTR* password) noexcept
{
    if (!password)
        return E_INVALIDARG;
    *password = nullptr;
    if (m_password.empty()) {
        std::lock_guard lock(m_mutex);
        // Lets the caller tell a missing password from a cancel, as both return E_ABORT.
        m_passwordMissing = true;
        return E_ABORT;
    }
    *password = m_library.AllocString(m_password);
    return *password ? S_OK : E_OUTOFMEMORY;
}
