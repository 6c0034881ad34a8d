// libFuzzer target: bytes as a DICOMDIR into ReadDICOMDIR, whose records
// refer to a small medium folder (a file, a sub-folder in other letter case,
// a symbolic link out of it). Built only with -DTERVAN_BUILD_FUZZ=ON (clang).
// Run with TERVAN_DECODER naming a release build's tervan-decoder.

#include "imaging/dicom/TDICOMDIRInfoClassCollection.h"
#include "imaging/io/DecoderClient.h"
#include "imaging/io/ImagingLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

QString MakeMedium()
{
    static QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/medium");
    QDir().mkpath(root + QStringLiteral("/dicom/st1"));
    QFile file(root + QStringLiteral("/dicom/st1/im1"));
    if (file.open(QIODevice::WriteOnly))
        file.write("not an image");
    QFile outside(dir.path() + QStringLiteral("/outside"));
    if (outside.open(QIODevice::WriteOnly))
        outside.write("outside");
    QFile::link(dir.path() + QStringLiteral("/outside"), root + QStringLiteral("/LINK"));
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QCoreApplication* app = [] {
        static int argc = 1;
        static char name[] = "imaging_dicomdir_fuzzer";
        static char* argv[] = { name, nullptr };
        auto* a = new QCoreApplication(argc, argv);
        ImagingLibrary::Initialise();
        return a;
    }();
    (void)app;
    // The records are read by the decoder helper ($TERVAN_DECODER: a release
    // build's); this target fuzzes what the program does with its replies.
    // One import for the whole run, so that a helper is started only after
    // one died.
    static DecoderClient::Import import;
    static const QString medium = MakeMedium();
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    TDICOMDIRInfoClassCollection collection;
    const int result = collection.ReadDICOMDIR(bytes, medium);
    if (result != 1 && collection.EntryCount() != 0)
        __builtin_trap();
    const QString outside = QDir(medium).absolutePath() + QLatin1Char('/');
    for (int i = 0; i < collection.EntryCount(); ++i) {
        const TDICOMDIRInfoClass* entry = collection.Entry(i);
        for (int s = 0; s < entry->StudyCount(); ++s) {
            const TDICOMDirSubStudyClass* study = entry->Study(s);
            for (int k = 0; k < study->SeriesCount(); ++k) {
                for (const QString& path : study->Series(k)->images + study->Series(k)->rawData) {
                    // Every listed path lies below the medium and never goes through the link out of it.
                    if (!path.startsWith(outside) || path.contains(QLatin1String("/LINK")))
                        __builtin_trap();
                }
            }
        }
    }
    return 0;
}
