#pragma once

#include "server/archive/SevenZipComPtr.h"
#include "server/archive/SevenZipInterfaces.h"
#include "server/archive/SevenZipRefCounted.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <mutex>
#include <string>
#include <vector>

class SevenZipFileOutStream;
class SevenZipLibrary;
class SevenZipProgressGate;

// Receives the entries the library unpacks and writes them below the target
// folder. Entry names were checked beforehand; here every folder is created
// and opened relative to its parent without following symbolic links, and
// every file is written to a temporary name and renamed into place only when
// the library reports it complete and intact.
class SevenZipExtractCallback final : public SevenZipCom::IArchiveExtractCallback,
                                      public SevenZipCom::ICryptoGetTextPassword,
                                      private SevenZipRefCounted {
public:
    struct Item {
        QString name;            // as stored, for error texts
        QList<QByteArray> parts; // checked folder names and final name, system encoding
        bool isDirectory = false;
        quint64 modified = 0;    // FILETIME value; 0 = none
    };

    // `targetFd` is an open descriptor of the target folder, kept by the caller.
    SevenZipExtractCallback(const SevenZipLibrary& library, int targetFd, std::vector<Item> items,
                            const QString& password, SevenZipProgressGate& progress);

    // Removes a half-written file left by an abort. Call after Extract returned.
    void Finish();
    QString ErrorText();
    bool PasswordMissing() const { return m_passwordMissing; }
    // Entries written completely (files renamed into place, folders created).
    std::uint32_t Completed() const { return m_completed; }

    SevenZipCom::HRESULT QueryInterface(const SevenZipCom::GUID& iid, void** object) noexcept override;
    SevenZipCom::ULONG AddRef() noexcept override { return AddReference(); }
    SevenZipCom::ULONG Release() noexcept override { return ReleaseReference(); }
    SevenZipCom::HRESULT SetTotal(std::uint64_t total) noexcept override;
    SevenZipCom::HRESULT SetCompleted(const std::uint64_t* completeValue) noexcept override;
    SevenZipCom::HRESULT GetStream(std::uint32_t index, SevenZipCom::ISequentialOutStream** outStream,
                                   std::int32_t askExtractMode) noexcept override;
    SevenZipCom::HRESULT PrepareOperation(std::int32_t askExtractMode) noexcept override;
    SevenZipCom::HRESULT SetOperationResult(std::int32_t opRes) noexcept override;
    SevenZipCom::HRESULT CryptoGetTextPassword(SevenZipCom::BSTR* password) noexcept override;

private:
    ~SevenZipExtractCallback() override;
    int OpenFolders(const Item& item, int count);
    void DiscardCurrentLocked();
    void SetErrorLocked(const QString& text);

    const SevenZipLibrary& m_library;
    const int m_targetFd;
    std::vector<Item> m_items;
    std::wstring m_password;
    SevenZipProgressGate& m_progress;

    std::mutex m_mutex;
    QString m_error;
    bool m_passwordMissing = false;
    std::uint32_t m_completed = 0;

    // The entry being unpacked.
    static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
    std::uint32_t m_index = kNone;
    int m_folderFd = -1;
    QByteArray m_tempName;
    SevenZipComPtr<SevenZipFileOutStream> m_stream;
};
