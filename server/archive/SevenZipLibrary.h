#pragma once

#include "server/archive/SevenZipInterfaces.h"

#include <QString>

#include <string>

// The 7-Zip library loaded at run time. Load() checks before first use that
// the library is of the kind our declarations describe (plain COM vtables,
// a version whose interfaces we know, the same interface ids) and refuses it
// with a clear text otherwise. A loaded library stays loaded for the process.
class SevenZipLibrary {
public:
    static QString DefaultPath();

    // The checked library at `path`, or nullptr with *errorText set.
    // Thread-safe; the library is loaded and checked once per path.
    static const SevenZipLibrary* Load(const QString& path, QString* errorText);

    SevenZipLibrary(const SevenZipLibrary&) = delete;
    SevenZipLibrary& operator=(const SevenZipLibrary&) = delete;

    QString Path() const { return m_path; }
    // 0xMMmmnn as the library reports it (0x1A0002 = 26.02).
    quint32 Version() const { return m_version; }
    const SevenZipCom::GUID& SevenZipFormatClassId() const { return m_formatClassId; }

    SevenZipCom::HRESULT CreateObject(const SevenZipCom::GUID& classId, const SevenZipCom::GUID& iid, void** object) const;

    // Strings handed to or received from the library are allocated by it.
    SevenZipCom::BSTR AllocString(const std::wstring& text) const;
    void FreeString(SevenZipCom::BSTR text) const;
    // Frees what a PROPVARIANT owns and leaves it empty.
    void ClearVariant(SevenZipCom::PROPVARIANT& value) const;

    // Why a library with these module properties cannot be used; empty when
    // it can (interface type 0: plain COM vtables; a version we know).
    static QString CheckModuleProperties(quint32 interfaceType, quint32 version);

    // Oldest and newest library versions whose interfaces match our declarations.
    static constexpr quint32 kMinimumVersion = 0x170000; // 23.00
    static constexpr quint32 kMaximumVersion = 0x1AFFFF; // 26.x

private:
    SevenZipLibrary() = default;
    bool Open(const QString& path, QString* errorText);

    QString m_path;
    void* m_handle = nullptr;
    quint32 m_version = 0;
    SevenZipCom::GUID m_formatClassId {};
    SevenZipCom::CreateObjectFunc m_createObject = nullptr;
    SevenZipCom::GetNumberOfFormatsFunc m_getNumberOfFormats = nullptr;
    SevenZipCom::GetHandlerProperty2Func m_getHandlerProperty2 = nullptr;
    SevenZipCom::GetModulePropFunc m_getModuleProp = nullptr;
    SevenZipCom::SysAllocStringFunc m_sysAllocString = nullptr;
    SevenZipCom::SysFreeStringFunc m_sysFreeString = nullptr;
    SevenZipCom::SysStringByteLenFunc m_sysStringByteLen = nullptr;
};
