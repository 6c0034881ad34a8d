/*
 * Lays down the binary contract between this program and the library: result codes, ids, the
 * variant that carries property values, and the abstract structs both sides call through. Control
 * runs both ways: the program calls the archive interfaces, and the library calls back into
 * streams and callbacks that the program implements, asking for further interfaces with
 * QueryInterface(). The compiler cannot check these declarations against the library, so values,
 * field order and function order have to stay exactly as they are.
 */
#pragma once

// Our own declarations of the COM-style interfaces of the 7-Zip library
// (7z.so), written from its interface documentation. The library's build on
// Linux uses plain COM vtables (no virtual destructor in IUnknown), the default
// calling convention, 32-bit HRESULT/ULONG and a 4-byte wchar_t for BSTR.
// SevenZipLibrary compares every IID below against the one the library
// exports, so a library whose interfaces moved is refused before any call.

#include <cstdint>

namespace SevenZipCom {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using PROPID = std::uint32_t;
using VARTYPE = std::uint16_t;
using BSTR = wchar_t*;

// Failure codes have the top bit set and are negative as a signed HRESULT, while S_FALSE is 1 and
// counts as success; a test for != S_OK therefore also catches S_FALSE.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// The cast is needed because these values do not fit a signed 32-bit integer: 0x80004001 becomes
// -2147467263.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
// 4 + 2 + 2 + 8 bytes without padding. SevenZipLibrary copies a class id in as raw bytes and reads
// the library's exported ids through this type, so a different size would misread both.
static_assert(sizeof(GUID) == 16);

inline bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}

// 7-Zip's interface ids: {23170F69-40C1-278A-0000-00gg00nn0000}.
constexpr GUID SevenZipIid(std::uint8_t group, std::uint8_t number)
{
    // The group lands in Data4[3] and the number in Data4[5]. Group 0x06 with number 0x60 gives
    // {23170F69-40C1-278A-0000-000600600000}.
    return GUID { 0x23170F69u, 0x40C1u, 0x278Au, { 0, 0, 0, group, 0, number, 0, 0 } };
}

constexpr GUID IID_IUnknown { 0x00000000u, 0x0000u, 0x0000u, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } };
constexpr GUID IID_IProgress = SevenZipIid(0x00, 0x05);
constexpr GUID IID_ISequentialInStream = SevenZipIid(0x03, 0x01);
constexpr GUID IID_ISequentialOutStream = SevenZipIid(0x03, 0x02);
constexpr GUID IID_IInStream = SevenZipIid(0x03, 0x03);
constexpr GUID IID_IOutStream = SevenZipIid(0x03, 0x04);
constexpr GUID IID_ICryptoGetTextPassword = SevenZipIid(0x05, 0x10);
constexpr GUID IID_ICryptoGetTextPassword2 = SevenZipIid(0x05, 0x11);
constexpr GUID IID_ISetProperties = SevenZipIid(0x06, 0x03);
constexpr GUID IID_IArchiveOpenCallback = SevenZipIid(0x06, 0x10);
constexpr GUID IID_IArchiveExtractCallback = SevenZipIid(0x06, 0x20);
constexpr GUID IID_IInArchive = SevenZipIid(0x06, 0x60);
constexpr GUID IID_IArchiveUpdateCallback = SevenZipIid(0x06, 0x80);
constexpr GUID IID_IArchiveUpdateCallback2 = SevenZipIid(0x06, 0x82);
constexpr GUID IID_IOutArchive = SevenZipIid(0x06, 0xA0);

// Variant types used in PROPVARIANT.
enum : VARTYPE {
    // Zero, so a PROPVARIANT initialised with {} is empty and can be cleared without freeing
    // anything.
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_FILETIME = 64
};

// All 16 bits set, so a test of boolVal should compare against VARIANT_FALSE rather than against
// 1.
constexpr std::int16_t VARIANT_TRUE = -1;
constexpr std::int16_t VARIANT_FALSE = 0;

// 100 ns intervals since 1601-01-01 UTC, split in two 32-bit halves.
struct FILETIME {
    // The full value is high * 2^32 + low: high 1 and low 0 give 4294967296 intervals, about 429.5
    // seconds.
    std::uint32_t dwLowDateTime;
    std::uint32_t dwHighDateTime;
};

struct PROPVARIANT {
    // Tells which union member is valid. With VT_BSTR the variant owns bstrVal, which must go back
    // to the library's allocator, as SevenZipLibrary::ClearVariant() does.
    VARTYPE vt;
    // Three 16-bit fillers put the union at offset 8, which gives the 16 bytes asserted below.
    std::uint16_t wReserved1;
    std::uint16_t wReserved2;
    std::uint16_t wReserved3;
    union {
        std::int8_t cVal;
        std::uint8_t bVal;
        std::int16_t iVal;
        std::uint16_t uiVal;
        std::int32_t lVal;
        std::uint32_t ulVal;
        std::int32_t intVal;
        std::uint32_t uintVal;
        std::int64_t hVal;
        std::uint64_t uhVal;
        std::int16_t boolVal;
        std::int32_t scode;
        FILETIME filetime;
        BSTR bstrVal;
    };
};
static_assert(sizeof(PROPVARIANT) == 16, "PROPVARIANT must match the library's layout");

// Item properties (PROPID values).
enum : PROPID {
    // The library defines these numbers and the list has gaps, so a new entry takes the library's
    // number and not the next free one.
    kpidNoProperty = 0,
    kpidPath = 3,
    kpidIsDir = 6,
    kpidSize = 7,
    kpidPackSize = 8,
    kpidAttrib = 9,
    kpidCTime = 10,
    kpidATime = 11,
    kpidMTime = 12,
    kpidEncrypted = 15,
    kpidIsAnti = 21,
    kpidPosixAttrib = 53,
    kpidSymLink = 54,
    kpidIsAltStream = 63,
    kpidHardLink = 90
};

// Properties of the module (GetModuleProp) and of a format handler (GetHandlerProperty2).
enum : PROPID {
    // The values overlap with kHandlerName and kHandlerClassID, so what 0 or 1 asks for depends on
    // the function it is passed to.
    kModuleInterfaceType = 0,
    kModuleVersion = 1
};
enum : PROPID {
    kHandlerName = 0,
    kHandlerClassID = 1
};

// Extract modes and per-item results of IArchiveExtractCallback.
enum : std::int32_t {
    kAskExtract = 0,
    kAskTest = 1,
    kAskSkip = 2,
    kAskReadExternal = 3
};
enum : std::int32_t {
    // Arrives through SetOperationResult() for an item; the HRESULT of Extract() is a separate
    // result, so both need checking.
    kOpOK = 0,
    kOpUnsupportedMethod = 1,
    kOpDataError = 2,
    kOpCRCError = 3,
    kOpUnavailable = 4,
    kOpUnexpectedEnd = 5,
    kOpDataAfterEnd = 6,
    kOpIsNotArc = 7,
    kOpHeadersError = 8,
    kOpWrongPassword = 9
};

// Windows file attributes as stored in archives; with the unix extension bit
// the high 16 bits hold st_mode.
enum : std::uint32_t {
    // A regular file with mode 0644 has st_mode 0x81A4 and is stored as 0x81A48000, or as
    // 0x81A48020 with the archive bit.
    FILE_ATTRIBUTE_READONLY = 0x1,
    FILE_ATTRIBUTE_DIRECTORY = 0x10,
    FILE_ATTRIBUTE_ARCHIVE = 0x20,
    FILE_ATTRIBUTE_DEVICE = 0x40,
    FILE_ATTRIBUTE_REPARSE_POINT = 0x400,
    FILE_ATTRIBUTE_UNIX_EXTENSION = 0x8000
};

enum : std::uint32_t { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

// ---- interfaces (vtable order is the ABI) ----

struct IUnknown {
    // These three take vtable slots 0 to 2 in every interface below. A virtual destructor here
    // would add two entries under the Linux C++ ABI and shift the functions of the derived
    // interfaces.
    virtual HRESULT QueryInterface(const GUID& iid, void** object) noexcept = 0;
    virtual ULONG AddRef() noexcept = 0;
    virtual ULONG Release() noexcept = 0;
};

struct ISequentialInStream : IUnknown {
    virtual HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processedSize) noexcept = 0;
};

struct ISequentialOutStream : IUnknown {
    virtual HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processedSize) noexcept = 0;
};

struct IInStream : ISequentialInStream {
    virtual HRESULT Seek(std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) noexcept = 0;
};

struct IOutStream : ISequentialOutStream {
    virtual HRESULT Seek(std::int64_t offset, std::uint32_t seekOrigin, std::uint64_t* newPosition) noexcept = 0;
    virtual HRESULT SetSize(std::uint64_t newSize) noexcept = 0;
};

struct IProgress : IUnknown {
    virtual HRESULT SetTotal(std::uint64_t total) noexcept = 0;
    virtual HRESULT SetCompleted(const std::uint64_t* completeValue) noexcept = 0;
};

struct ICryptoGetTextPassword : IUnknown {
    // The string has to come from the library's SysAllocString, because the library frees it.
    virtual HRESULT CryptoGetTextPassword(BSTR* password) noexcept = 0;
};

struct ICryptoGetTextPassword2 : IUnknown {
    // The extra flag lets a callback answer that there is no password and still return S_OK; the
    // one-argument form above has no such answer, so SevenZipOpenCallback returns E_ABORT there.
    virtual HRESULT CryptoGetTextPassword2(std::int32_t* passwordIsDefined, BSTR* password) noexcept = 0;
};

struct ISetProperties : IUnknown {
    virtual HRESULT SetProperties(const wchar_t* const* names, const PROPVARIANT* values, std::uint32_t numProps) noexcept = 0;
};

struct IArchiveOpenCallback : IUnknown {
    virtual HRESULT SetTotal(const std::uint64_t* files, const std::uint64_t* bytes) noexcept = 0;
    virtual HRESULT SetCompleted(const std::uint64_t* files, const std::uint64_t* bytes) noexcept = 0;
};

// Derives from IProgress, so SetTotal() and SetCompleted() come before GetStream() in the vtable.
struct IArchiveExtractCallback : IProgress {
    virtual HRESULT GetStream(std::uint32_t index, ISequentialOutStream** outStream, std::int32_t askExtractMode) noexcept = 0;
    virtual HRESULT PrepareOperation(std::int32_t askExtractMode) noexcept = 0;
    virtual HRESULT SetOperationResult(std::int32_t opRes) noexcept = 0;
};

// Functions that a caller does not need must stay listed: leaving one out would move those after
// it to the wrong slot, and calls to them would still compile.
struct IInArchive : IUnknown {
    virtual HRESULT Open(IInStream* stream, const std::uint64_t* maxCheckStartPosition, IArchiveOpenCallback* openCallback) noexcept = 0;
    virtual HRESULT Close() noexcept = 0;
    virtual HRESULT GetNumberOfItems(std::uint32_t* numItems) noexcept = 0;
    virtual HRESULT GetProperty(std::uint32_t index, PROPID propID, PROPVARIANT* value) noexcept = 0;
    virtual HRESULT Extract(const std::uint32_t* indices, std::uint32_t numItems, std::int32_t testMode, IArchiveExtractCallback* extractCallback) noexcept = 0;
    virtual HRESULT GetArchiveProperty(PROPID propID, PROPVARIANT* value) noexcept = 0;
    virtual HRESULT GetNumberOfProperties(std::uint32_t* numProps) noexcept = 0;
    virtual HRESULT GetPropertyInfo(std::uint32_t index, BSTR* name, PROPID* propID, VARTYPE* varType) noexcept = 0;
    virtual HRESULT GetNumberOfArchiveProperties(std::uint32_t* numProps) noexcept = 0;
    virtual HRESULT GetArchivePropertyInfo(std::uint32_t index, BSTR* name, PROPID* propID, VARTYPE* varType) noexcept = 0;
};

struct IArchiveUpdateCallback : IProgress {
    virtual HRESULT GetUpdateItemInfo(std::uint32_t index, std::int32_t* newData, std::int32_t* newProps, std::uint32_t* indexInArchive) noexcept = 0;
    virtual HRESULT GetProperty(std::uint32_t index, PROPID propID, PROPVARIANT* value) noexcept = 0;
    virtual HRESULT GetStream(std::uint32_t index, ISequentialInStream** inStream) noexcept = 0;
    virtual HRESULT SetOperationResult(std::int32_t operationResult) noexcept = 0;
};

// Adds its functions at the end, so one object can answer to both update callback ids with the
// same pointer.
struct IArchiveUpdateCallback2 : IArchiveUpdateCallback {
    virtual HRESULT GetVolumeSize(std::uint32_t index, std::uint64_t* size) noexcept = 0;
    virtual HRESULT GetVolumeStream(std::uint32_t index, ISequentialOutStream** volumeStream) noexcept = 0;
};

struct IOutArchive : IUnknown {
    virtual HRESULT UpdateItems(ISequentialOutStream* outStream, std::uint32_t numItems, IArchiveUpdateCallback* updateCallback) noexcept = 0;
    virtual HRESULT GetFileTimeType(std::uint32_t* type) noexcept = 0;
};

// Exported functions of the library.
using CreateObjectFunc = HRESULT (*)(const GUID* clsid, const GUID* iid, void** outObject);
using GetNumberOfFormatsFunc = HRESULT (*)(std::uint32_t* numFormats);
using GetHandlerProperty2Func = HRESULT (*)(std::uint32_t formatIndex, PROPID propID, PROPVARIANT* value);
using GetModulePropFunc = HRESULT (*)(PROPID propID, PROPVARIANT* value);
using SysAllocStringFunc = BSTR (*)(const wchar_t* text);
using SysFreeStringFunc = void (*)(BSTR text);
using SysStringByteLenFunc = std::uint32_t (*)(BSTR text);

} // namespace SevenZipCom
