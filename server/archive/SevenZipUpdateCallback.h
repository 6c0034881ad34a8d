/*
 * One reference-counted object stands behind two library interfaces, one for the entries and one
 * for the password. Entries and password are set at construction; the error text and the open
 * stream change during the run and are guarded by m_mutex. The creator starts with one reference
 * and must still hold one when calling ErrorText to learn whether a source file caused a failure.
 */
#pragma once

#include "server/archive/SevenZipComPtr.h"
#include "server/archive/SevenZipInterfaces.h"
#include "server/archive/SevenZipRefCounted.h"
#include "server/archive/SevenZipUpdateItem.h"

#include <QString>

#include <mutex>
#include <string>
#include <vector>

class SevenZipFileInStream;
class SevenZipLibrary;
class SevenZipProgressGate;

// Answers the library's questions while it writes an archive: the entries,
// their properties and contents (opened one at a time, streamed from disk),
// the password and the progress.
class SevenZipUpdateCallback final : public SevenZipCom::IArchiveUpdateCallback2,
                                     public SevenZipCom::ICryptoGetTextPassword2,
                                     private SevenZipRefCounted {
public:
    SevenZipUpdateCallback(const SevenZipLibrary& library, std::vector<SevenZipUpdateItem> items,
                           const QString& password, SevenZipProgressGate& progress);

    // Our own failure (unreadable source file), empty when none.
    QString ErrorText();

    SevenZipCom::HRESULT QueryInterface(const SevenZipCom::GUID& iid, void** object) noexcept override;
    // Both interfaces declare AddRef and Release; these overrides serve both, so there is a single
    // count.
    SevenZipCom::ULONG AddRef() noexcept override { return AddReference(); }
    SevenZipCom::ULONG Release() noexcept override { return ReleaseReference(); }

    SevenZipCom::HRESULT SetTotal(std::uint64_t total) noexcept override;
    SevenZipCom::HRESULT SetCompleted(const std::uint64_t* completeValue) noexcept override;

    SevenZipCom::HRESULT GetUpdateItemInfo(std::uint32_t index, std::int32_t* newData, std::int32_t* newProps,
                                           std::uint32_t* indexInArchive) noexcept override;
    SevenZipCom::HRESULT GetProperty(std::uint32_t index, SevenZipCom::PROPID propID, SevenZipCom::PROPVARIANT* value) noexcept override;
    SevenZipCom::HRESULT GetStream(std::uint32_t index, SevenZipCom::ISequentialInStream** inStream) noexcept override;
    SevenZipCom::HRESULT SetOperationResult(std::int32_t operationResult) noexcept override;
    SevenZipCom::HRESULT GetVolumeSize(std::uint32_t index, std::uint64_t* size) noexcept override;
    SevenZipCom::HRESULT GetVolumeStream(std::uint32_t index, SevenZipCom::ISequentialOutStream** volumeStream) noexcept override;

    SevenZipCom::HRESULT CryptoGetTextPassword2(std::int32_t* passwordIsDefined, SevenZipCom::BSTR* password) noexcept override;

private:
    // Private, so the object cannot live on the stack or be deleted directly; it ends with the
    // last Release.
    ~SevenZipUpdateCallback() override;
    // Callers already hold m_mutex, which is not recursive; locking it again inside would
    // deadlock.
    void CheckCurrentStreamLocked();
    void SetErrorLocked(const QString& text);

    // Held by reference, like the progress gate: both must outlive the last Release.
    const SevenZipLibrary& m_library;
    std::vector<SevenZipUpdateItem> m_items;
    std::wstring m_password;
    SevenZipProgressGate& m_progress;

    std::mutex m_mutex;
    QString m_error;
    // Stays set after the library is done with the stream, until the next GetStream call.
    SevenZipComPtr<SevenZipFileInStream> m_current;
    QString m_currentName;
};
