/*
 * Declares a reference-counted callback that serves the library through two interfaces, with the
 * password and an atomic flag as its state. The library calls it during opening, and
 * PasswordAsked() can be read afterwards by whoever still holds a reference.
 */
#pragma once

#include "server/archive/SevenZipInterfaces.h"
#include "server/archive/SevenZipRefCounted.h"

#include <QString>

#include <atomic>
#include <string>

class SevenZipLibrary;

// Supplies the password while the library opens an archive (needed when the
// names inside are encrypted) and notes whether it was asked for.
class SevenZipOpenCallback final : public SevenZipCom::IArchiveOpenCallback,
                                   public SevenZipCom::ICryptoGetTextPassword,
                                   private SevenZipRefCounted {
public:
    SevenZipOpenCallback(const SevenZipLibrary& library, const QString& password);

    bool PasswordAsked() const { return m_passwordAsked.load(); }

    SevenZipCom::HRESULT QueryInterface(const SevenZipCom::GUID& iid, void** object) noexcept override;
    // Overrides the AddRef() of both interfaces at once, so they share one count.
    SevenZipCom::ULONG AddRef() noexcept override { return AddReference(); }
    SevenZipCom::ULONG Release() noexcept override { return ReleaseReference(); }
    SevenZipCom::HRESULT SetTotal(const std::uint64_t* files, const std::uint64_t* bytes) noexcept override;
    SevenZipCom::HRESULT SetCompleted(const std::uint64_t* files, const std::uint64_t* bytes) noexcept override;
    SevenZipCom::HRESULT CryptoGetTextPassword(SevenZipCom::BSTR* password) noexcept override;

private:
    // Private, so the object cannot live on the stack or be deleted from outside; it goes away
    // through Release().
    ~SevenZipOpenCallback() override;

    // A reference, not a copy: the library object has to outlive this callback.
    const SevenZipLibrary& m_library;
    std::wstring m_password;
    std::atomic<bool> m_passwordAsked { false };
};
