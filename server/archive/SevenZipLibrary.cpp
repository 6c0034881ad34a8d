/*
 * Loads the 7-Zip library and accepts it only after checks in a fixed order: exported functions,
 * interface type and version, interface ids, then the class id of the 7z format. Load() holds one
 * mutex across lookup and Open() and keeps accepted libraries in a map, so the pointers it returns
 * stay valid until static destruction. A refused library is not remembered and is tried again on
 * the next call. The remaining methods forward to the resolved functions and keep string
 * allocation on the library's side.
 */
#include "server/archive/SevenZipLibrary.h"

#include <QFileInfo>

#include <cstring>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>

using namespace SevenZipCom;

namespace {

struct NamedIid {
    const char* symbol;
    GUID iid;
};

// Every interface we implement or call, with the symbol under which the
// library exports its own id.
const NamedIid kCheckedIids[] = {
    { "IID_IUnknown", IID_IUnknown },
    { "IID_IProgress", IID_IProgress },
    { "IID_ISequentialInStream", IID_ISequentialInStream },
    { "IID_ISequentialOutStream", IID_ISequentialOutStream },
    { "IID_IInStream", IID_IInStream },
    { "IID_IOutStream", IID_IOutStream },
    { "IID_ICryptoGetTextPassword", IID_ICryptoGetTextPassword },
    { "IID_ICryptoGetTextPassword2", IID_ICryptoGetTextPassword2 },
    { "IID_ISetProperties", IID_ISetProperties },
    { "IID_IArchiveOpenCallback", IID_IArchiveOpenCallback },
    { "IID_IArchiveExtractCallback", IID_IArchiveExtractCallback },
    { "IID_IInArchive", IID_IInArchive },
    { "IID_IArchiveUpdateCallback", IID_IArchiveUpdateCallback },
    { "IID_IArchiveUpdateCallback2", IID_IArchiveUpdateCallback2 },
    { "IID_IOutArchive", IID_IOutArchive },
};

// The major number is printed in decimal and the minor one in hexadecimal, padded to two digits:
// 0x170001 gives 23.01.
QString VersionText(quint32 version)
{
    return QStringLiteral("%1.%2").arg(version >> 16).arg(version & 0xFFFF, 2, 16, QLatin1Char('0'));
}

std::mutex& LibraryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Callers must hold LibraryMutex(). Entries are never removed, and the unique_ptr keeps each
// object at its address while the map grows.
std::map<QString, std::unique_ptr<SevenZipLibrary>>& LoadedLibraries()
{
    static std::map<QString, std::unique_ptr<SevenZipLibrary>> libraries;
    return libraries;
}

} // namespace

QString SevenZipLibrary::DefaultPath()
{
    return QStringLiteral("/usr/lib/p7zip/7z.so");
}

const SevenZipLibrary* SevenZipLibrary::Load(const QString& path, QString* errorText)
{
    // Relative and absolute spellings share one entry this way; symbolic links are not resolved,
    // so two links to one library count as two paths.
    const QString key = QFileInfo(path).absoluteFilePath();
    std::lock_guard lock(LibraryMutex());
    auto& libraries = LoadedLibraries();
    const auto found = libraries.find(key);
    if (found != libraries.end())
        return found->second.get();

    std::unique_ptr<SevenZipLibrary> library(new SevenZipLibrary);
    QString error;
    if (!library->Open(key, &error)) {
        if (errorText)
            *errorText = QStringLiteral("7-Zip-Bibliothek %1: %2").arg(key, error);
        return nullptr;
    }
    // Taken before the move, which leaves library empty.
    const SevenZipLibrary* result = library.get();
    libraries.emplace(key, std::move(library));
    return result;
}

bool SevenZipLibrary::Open(const QString& path, QString* errorText)
{
    m_path = path;
    // RTLD_NOW makes an unresolved function fail here with a message instead of at its first call;
    // RTLD_LOCAL keeps the library's symbols out of later lookups by other modules.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror() clears its message when read and may return null, so it is called once and
        // tested.
        const char* reason = dlerror();
        *errorText = QStringLiteral("kann nicht geladen werden (%1).").arg(QString::fromLocal8Bit(reason ? reason : "?"));
        return false;
    }
    // A refused library stays mapped: unloading code that may have started
    // threads or registered handlers is not worth the risk.
    m_handle = handle;

    struct Function {
        const char* name;
        void** target;
    };
    const Function functions[] = {
        { "CreateObject", reinterpret_cast<void**>(&m_createObject) },
        { "GetNumberOfFormats", reinterpret_cast<void**>(&m_getNumberOfFormats) },
        { "GetHandlerProperty2", reinterpret_cast<void**>(&m_getHandlerProperty2) },
        { "GetModuleProp", reinterpret_cast<void**>(&m_getModuleProp) },
        { "SysAllocString", reinterpret_cast<void**>(&m_sysAllocString) },
        { "SysFreeString", reinterpret_cast<void**>(&m_sysFreeString) },
        { "SysStringByteLen", reinterpret_cast<void**>(&m_sysStringByteLen) },
    };
    // Has to run before the property queries: they call m_getModuleProp, and ClearVariant() needs
    // m_sysFreeString.
    for (const Function& function : functions) {
        *function.target = dlsym(handle, function.name);
        if (!*function.target) {
            *errorText = QStringLiteral("die Funktion %1 fehlt.").arg(QLatin1String(function.name));
            return false;
        }
    }

    PROPVARIANT value {};
    // GetModuleProp is a plain function, so it can be called before the vtable layout is
    // confirmed.
    if (m_getModuleProp(kModuleInterfaceType, &value) != S_OK || value.vt != VT_UI4) {
        ClearVariant(value);
        *errorText = QStringLiteral("der Schnittstellentyp ist nicht abfragbar.");
        return false;
    }
    const quint32 interfaceType = value.ulVal;
    value = {};
    if (m_getModuleProp(kModuleVersion, &value) != S_OK || value.vt != VT_UI4) {
        ClearVariant(value);
        *errorText = QStringLiteral("die Version ist nicht abfragbar.");
        return false;
    }
    m_version = value.ulVal;
    const QString refusal = CheckModuleProperties(interfaceType, m_version);
    if (!refusal.isEmpty()) {
        *errorText = refusal;
        return false;
    }

    // Compares exported data only, still without a call through any interface.
    for (const NamedIid& named : kCheckedIids) {
        const void* exported = dlsym(handle, named.symbol);
        if (!exported) {
            *errorText = QStringLiteral("die Schnittstellenkennung %1 fehlt.").arg(QLatin1String(named.symbol));
            return false;
        }
        if (!(*static_cast<const GUID*>(exported) == named.iid)) {
            *errorText = QStringLiteral("die Schnittstellenkennung %1 weicht ab.").arg(QLatin1String(named.symbol));
            return false;
        }
    }

    // The class id of the 7z format, looked up by its name.
    std::uint32_t formats = 0;
    if (m_getNumberOfFormats(&formats) != S_OK) {
        *errorText = QStringLiteral("die Formate sind nicht abfragbar.");
        return false;
    }
    // A format whose name cannot be read is skipped; the search ends at the first one named
    // exactly 7z.
    for (std::uint32_t i = 0; i < formats; ++i) {
        PROPVARIANT name {};
        if (m_getHandlerProperty2(i, kHandlerName, &name) != S_OK)
            continue;
        // The type tag is tested before bstrVal, as the union holds a string only for VT_BSTR.
        const bool is7z = name.vt == VT_BSTR && name.bstrVal && std::wcscmp(name.bstrVal, L"7z") == 0;
        // Frees the name on both outcomes; is7z must be computed first because it reads that
        // string.
        ClearVariant(name);
        if (!is7z)
            continue;
        PROPVARIANT classId {};
        if (m_getHandlerProperty2(i, kHandlerClassID, &classId) == S_OK && classId.vt == VT_BSTR && classId.bstrVal) {
            // A class id travels as a BSTR holding the 16 raw bytes.
            if (m_sysStringByteLen(classId.bstrVal) == sizeof(GUID)) {
                // The bytes are not text and may contain zeros, so both the length check and the
                // copy go by byte count.
                std::memcpy(&m_formatClassId, classId.bstrVal, sizeof(GUID));
                ClearVariant(classId);
                return true;
            }
        }
        ClearVariant(classId);
        *errorText = QStringLiteral("die Klassenkennung des 7z-Formats ist nicht lesbar.");
        return false;
    }
    *errorText = QStringLiteral("das 7z-Format fehlt.");
    return false;
}

QString SevenZipLibrary::CheckModuleProperties(quint32 interfaceType, quint32 version)
{
    if (interfaceType != 0)
        return QStringLiteral("unbekannter Schnittstellentyp %1 (erwartet 0: ohne virtuellen Destruktor).").arg(interfaceType);
    // Both bounds are inclusive: 0x170000 and 0x1AFFFF pass, 0x16FFFF and 0x1B0000 are refused.
    if (version < kMinimumVersion || version > kMaximumVersion)
        return QStringLiteral("Version %1 wird nicht unterstützt (unterstützt: %2 bis %3).")
            .arg(VersionText(version), VersionText(kMinimumVersion), QStringLiteral("%1.x").arg(kMaximumVersion >> 16));
    return {};
}

HRESULT SevenZipLibrary::CreateObject(const GUID& classId, const GUID& iid, void** object) const
{
    *object = nullptr;
    return m_createObject(&classId, &iid, object);
}

BSTR SevenZipLibrary::AllocString(const std::wstring& text) const
{
    // The result may be null when the allocation fails, so callers test it before handing it on.
    return m_sysAllocString(text.c_str());
}

void SevenZipLibrary::FreeString(BSTR text) const
{
    if (text)
        m_sysFreeString(text);
}

void SevenZipLibrary::ClearVariant(PROPVARIANT& value) const
{
    if (value.vt == VT_BSTR)
        FreeString(value.bstrVal);
    // Resets the tag as well, so clearing the same variant twice frees the string once.
    value = PROPVARIANT {};
}
